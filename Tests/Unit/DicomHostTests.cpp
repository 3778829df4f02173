// A process that uses DCMTK itself, as the development host does (its
// registration helpers, colour support, its logger set up), loads the real
// plugin library, has it render colour and compressed objects, finalizes
// and unloads it, and then finds its own toolkit as it left it: its decoders
// still there and only its own, its logger and flags untouched, and its
// colour support on a live object that decodes as before.
#include "DicomFixtures.h"
#include "FakeHost.h"
#include "Query.h"
#include "SampleFiles.h"
#include "StoreBuilder.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmimage/diregist.h>  // the host's own colour support
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

namespace
{
  const char* const library = KELVANE_PLUGIN_LIBRARY;

  // Colour JPEG, colour RLE, grey JPEG-LS, grey lossy JPEG of 12 bits;
  // the plugin alone decodes the JPEG 2000 one.
  const std::vector<std::string> decodedByBoth{ "SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_rle.dcm",
                                                "MR_small_jpeg_ls_lossless.dcm", "JPEG-lossy.dcm" };
  const std::vector<std::string> renderedByPlugin{ "SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_rle.dcm",
                                                   "MR_small_jpeg_ls_lossless.dcm", "JPEG-lossy.dcm",
                                                   "MR_small_jp2klossless.dcm" };

  // The host's decode: DicomImage on the whole object, 8 bits out.
  std::string HostRendering(const std::string& name)
  {
    const std::string bytes = ReadSampleDicom(name);
    DcmFileFormat file;
    const OFCondition read = FromBytes(file, bytes);
    if (read.bad())
    {
      return std::string("unreadable: ") + read.text();
    }
    DicomImage image(&file, file.getDataset()->getOriginalXfer());
    if (image.getStatus() != EIS_Normal)
    {
      return std::string("undecodable: ") + DicomImage::getString(image.getStatus());
    }
    if (image.isMonochrome())
    {
      image.setMinMaxWindow();
    }
    const void* pixels = image.getOutputData(8);
    if (pixels == nullptr)
    {
      return "no output";
    }
    return std::string(static_cast<const char*>(pixels), image.getOutputDataSize(8));
  }

  std::map<std::string, std::string> HostRenderings()
  {
    std::map<std::string, std::string> renderings;
    for (const std::string& name : decodedByBoth)
    {
      renderings[name] = HostRendering(name);
    }
    return renderings;
  }

  struct Globals
  {
    int logLevel = OFLog::getLogger("dcmtk").getChainedLogLevel();
    bool unknownVrConversion = dcmEnableUnknownVRConversion.get();
    bool unexpectedImplicit = dcmAcceptUnexpectedImplicitEncoding.get();
    bool inputCorrection = dcmEnableAutomaticInputDataCorrection.get();
    bool ignoreParsingErrors = dcmIgnoreParsingErrors.get();
    bool autoDetectXfer = dcmAutoDetectDatasetXfer.get();
    bool preferDictionaryVr = dcmPreferVRFromDataDictionary.get();

    bool operator==(const Globals& other) const
    {
      return logLevel == other.logLevel &&
             unknownVrConversion == other.unknownVrConversion && unexpectedImplicit == other.unexpectedImplicit &&
             inputCorrection == other.inputCorrection && ignoreParsingErrors == other.ignoreParsingErrors &&
             autoDetectXfer == other.autoDetectXfer && preferDictionaryVr == other.preferDictionaryVr;
    }
  };

  bool HostCanDecode()
  {
    return DcmCodecList::canChangeCoding(EXS_JPEGProcess1, EXS_LittleEndianExplicit) &&
           DcmCodecList::canChangeCoding(EXS_JPEGLSLossless, EXS_LittleEndianExplicit) &&
           DcmCodecList::canChangeCoding(EXS_RLELossless, EXS_LittleEndianExplicit);
  }

  bool AnyDecoderLeft()
  {
    return DcmCodecList::canChangeCoding(EXS_JPEGProcess1, EXS_LittleEndianExplicit) ||
           DcmCodecList::canChangeCoding(EXS_JPEGLSLossless, EXS_LittleEndianExplicit) ||
           DcmCodecList::canChangeCoding(EXS_RLELossless, EXS_LittleEndianExplicit);
  }

  // Loads the plugin, renders every object through its /wado route as PNG,
  // finalizes and unloads it.
  void RenderThroughThePlugin()
  {
    void* plugin = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, plugin) << dlerror();
    const auto initialize =
      reinterpret_cast<KelvanePluginInitializeFunction>(dlsym(plugin, "KelvanePluginInitialize"));
    const auto finalize = reinterpret_cast<KelvanePluginFinalizeFunction>(dlsym(plugin, "KelvanePluginFinalize"));
    ASSERT_TRUE(initialize != nullptr && finalize != nullptr);
    {
      FakeHost host;
      StoreBuilder store;
      store.Study("st", "1").Series("st", "se", "1.1");
      for (size_t i = 0; i < renderedByPlugin.size(); i++)
      {
        const std::string id = "i" + std::to_string(i);
        store.Instance("se", id, "1.1." + std::to_string(i));
        host.SetDicom(id, ReadSampleDicom(renderedByPlugin[i]));
      }
      store.PublishTo(host);
      ASSERT_EQ(0, initialize(host.Context()));
      const std::vector<ServiceCall> registrations = host.CallsWithCode(_KelvanePluginService_RegisterRestCallback);
      ASSERT_EQ(1u, registrations.size());
      for (size_t i = 0; i < renderedByPlugin.size(); i++)
      {
        host.ClearCalls();
        Query query(WadoPairs("1", "1.1", "1.1." + std::to_string(i), "image/png"));
        KelvanePluginRestOutput* output = reinterpret_cast<KelvanePluginRestOutput*>(0x7770);
        EXPECT_EQ(0, registrations[0].callback(output, "/wado", query.Record())) << renderedByPlugin[i];
        const std::vector<Answer> answers = host.Answers();
        ASSERT_EQ(1u, answers.size()) << renderedByPlugin[i];
        EXPECT_EQ("image/png", answers[0].mimeType);
        EXPECT_EQ(0u, answers[0].body.find("\x89PNG")) << renderedByPlugin[i];
      }
      finalize();
      EXPECT_TRUE(host.MemoryBalanced());
    }
    EXPECT_EQ(0, dlclose(plugin)) << dlerror();
  }
}


TEST(DicomHost, PluginLeavesTheHostsToolkitAsItFoundIt)
{
  // The development host's set-up.
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);
  dcmEnableUnknownVRConversion.set(OFTrue);
  dcmAcceptUnexpectedImplicitEncoding.set(OFTrue);
  DJDecoderRegistration::registerCodecs();
  DJLSDecoderRegistration::registerCodecs();
  DcmRLEDecoderRegistration::registerCodecs();
  ASSERT_TRUE(HostCanDecode());

  const Globals before;
  const std::map<std::string, std::string> renderings = HostRenderings();
  for (const auto& rendering : renderings)
  {
    ASSERT_GT(rendering.second.size(), 1000u) << rendering.first << ": " << rendering.second;
  }

  RenderThroughThePlugin();
  RenderThroughThePlugin();  // and again: a host may load it twice

  EXPECT_TRUE(Globals() == before);
  // Loading libdcmimage with the plugin's dcmsr points DCMTK's colour support
  // at libdcmimage's own object, as any load of that library does; the
  // plugin keeps the library loaded, so the pointer stays on a live object
  // and colour decodes as before (the renderings below).
  Dl_info owner;
  ASSERT_NE(nullptr, DiRegisterBase::Pointer);
  EXPECT_NE(0, dladdr(DiRegisterBase::Pointer, &owner)) << "the colour-support pointer dangles";
  ASSERT_TRUE(HostCanDecode()) << "the plugin took the host's decoders away";
  EXPECT_EQ(renderings, HostRenderings());

  // The host's own cleanup leaves no decoder: none of the plugin's stayed.
  DcmRLEDecoderRegistration::cleanup();
  DJLSDecoderRegistration::cleanup();
  DJDecoderRegistration::cleanup();
  EXPECT_FALSE(AnyDecoderLeft()) << "a decoder of the plugin's is still in DCMTK's list";
}

