// New UIDs for a de-identified copy, derived from the originals without any
// stored state, so that a study, its series and their references stay linked
// across requests.
#pragma once

#include <string>

// "2.25." followed by the decimal value (PS3.5 B.2) of the name-based
// version 5 UUID (RFC 4122, SHA-1) of `original` in the namespace below.
// The same original gives the same UID on every system; there is no key, so
// anyone who holds an original can compute its new UID.
std::string DerivedUid(const std::string& original);

// The namespace of the derived UIDs: 5b0f4c1e-8a2d-4e7b-9c36-1f2a7d9e4b60.
extern const unsigned char derivedUidNamespace[16];
