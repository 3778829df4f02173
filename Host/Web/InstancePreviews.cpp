/*
 * Renders a preview as PNG through the file's open descriptor, then decides whether the result may
 * be used. The file is checked first for writes during rendering and then for holding the indexed
 * object; failing either makes InstanceFiles refuse it. Only after that does the render status
 * choose between image, 404 and 415.
 */
#include "Web/InstancePreviews.h"

#include "Log/HostLog.h"
#include "Store/PreviewRenderer.h"
#include "Store/StoreFile.h"
#include "Web/RestText.h"

RestAnswer InstancePreviews::Answer(InstanceFiles& files, const std::string& id)
{
  return files.Read(id, [this, &id](const InstanceRecord& instance,
                                          const std::shared_ptr<StoreFile>& file,
                                          RestAnswer& answer, std::string& error) {
    // Kept apart from error, which refuses the file: this one explains a preview that cannot be
    // made from a file that is otherwise accepted.
    std::string renderError;
    DicomUids held;
    const PreviewStatus rendered =
      RenderPreview(file->GetOpenedPath(), static_cast<uint64_t>(file->GetIdentity().size),
                    memory_, answer.body, renderError, held);
    // The toolkit read the file in pieces: all of them must be of one version.
    if (!file->IsUnchanged())
    {
      error = "written to while being read";
      return false;
    }
    // A file the toolkit could read must hold this object, whatever its
    // identity says.
    if (rendered != PreviewStatus::Failed || !held.sop.empty())
    {
      error = DicomStore::DescribeOtherObject(instance, held);
      if (!error.empty())
      {
        return false;
      }
    }
    switch (rendered)
    {
      case PreviewStatus::Rendered:
        answer.status = 200;
        answer.mimeType = "image/png";
        break;
      case PreviewStatus::NoPixelData:
        // Replaces the whole answer, including anything rendering left in its body.
        answer = Text(404, "This instance has no preview: " + renderError);
        break;
      case PreviewStatus::TooLarge:
      case PreviewStatus::Failed:
      default:
        ReportFailure(id, renderError);
        answer = Text(415, "Cannot render a preview of this instance: " + renderError);
        break;
    }
    // True even for a 404 or 415, since the file itself passed, so a rewritten one is still taken
    // as the new version.
    return true;
  });
}

void InstancePreviews::ReportFailure(const std::string& id, const std::string& error)
{
  const InstanceRecord* instance = store_.FindInstance(id);
  const std::string path = instance != nullptr ? instance->path : std::string("?");
  {
    std::lock_guard<std::mutex> lock(failuresMutex_);
    // insert reports false for an id already in the set. The lock ends with this block, so the log
    // is written without holding up other failures.
    if (!failures_.insert(id).second)
    {
      return;
    }
  }
  LogHostWarning("No preview of instance " + id + " (" + path + "): " + error);
}
