#include "Rendering/RenderedAnswer.h"

#include "KelvaneContext.h"

// Stands in for the renderer until it is built in.
int32_t AnswerRendered(KelvanePluginRestOutput* /* output */, const std::string& /* instanceId */,
                       const RenderOptions& /* options */)
{
  KelvaneContext::GetInstance().LogError("Rendered WADO answers are not available in this build");
  return -1;
}
