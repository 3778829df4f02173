#!/usr/bin/env bash
# Installs the viewer test's npm packages exactly as its lock file pins them
# and bundles its page (Tests/EndToEnd/viewer/bundle). Test set-up only: the
# host and the plugin need none of it.
set -euo pipefail
cd "$(dirname "$0")/../Tests/EndToEnd/viewer"

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "setup-viewer: no $tool; scripts/setup.sh test installs Debian's nodejs and npm" >&2; exit 1; }
done

# npm ci starts from an empty node_modules every time; skip it while the
# installed packages are still those of the lock file.
stamp=node_modules/.installed-lock
if ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
node build.mjs
echo "Viewer bundle: $(pwd)/bundle"
