// A process whose own DCMTK has the image pipeline (libdcmimgle) but not its
// colour module loads the real plugin library, which brings libdcmimage in
// with it, serves a report and an image, finalizes and unloads it. The
// colour-support pointer libdcmimage set must still point at a live object:
// the process's next colour image goes through it.
#include "DicomFixtures.h"
#include "FakeHost.h"
#include "Query.h"
#include "SampleFiles.h"
#include "StoreBuilder.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/diregbas.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace
{
  const char* const library = KELVANE_PLUGIN_LIBRARY;

  void ServeThroughThePlugin()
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
      store.Study("st", "1").Series("st", "se", "1.1").Instance("se", "i0", "1.1.0").Instance("se", "i1", "1.1.1");
      host.SetDicom("i0", ReadSampleDicom("reportsi.dcm"));
      host.SetDicom("i1", ReadSampleDicom("SC_rgb_rle.dcm"));
      store.PublishTo(host);
      ASSERT_EQ(0, initialize(host.Context()));
      const std::vector<ServiceCall> registrations = host.CallsWithCode(_KelvanePluginService_RegisterRestCallback);
      ASSERT_EQ(1u, registrations.size());
      KelvanePluginRestOutput* output = reinterpret_cast<KelvanePluginRestOutput*>(0x7770);
      Query report(WadoPairs("1", "1.1", "1.1.0", "text/html"));
      EXPECT_EQ(0, registrations[0].callback(output, "/wado", report.Record()));
      Query image(WadoPairs("1", "1.1", "1.1.1", "image/png"));
      EXPECT_EQ(0, registrations[0].callback(output, "/wado", image.Record()));
      EXPECT_EQ(2u, host.Answers().size());
      finalize();
    }
    EXPECT_EQ(0, dlclose(plugin)) << dlerror();
  }

  // DicomImage on a colour object: it goes through DiRegisterBase::Pointer.
  EI_Status OpenColourImage()
  {
    const std::string bytes = ReadSampleDicom("SC_rgb_small_odd.dcm");
    DcmFileFormat file;
    FromBytes(file, bytes);
    DicomImage image(&file, file.getDataset()->getOriginalXfer());
    return image.getStatus();
  }
}


TEST(ColourSupport, OutlivesThePluginThatBroughtIt)
{
  ASSERT_EQ(nullptr, DiRegisterBase::Pointer) << "this program must not load libdcmimage itself";
  ASSERT_NE(EIS_Normal, OpenColourImage()) << "colour support without libdcmimage";

  ServeThroughThePlugin();
  ServeThroughThePlugin();  // and again: a host may load it twice

  const void* const registered = DiRegisterBase::Pointer;
  ASSERT_NE(nullptr, registered) << "the plugin did not load libdcmimage: nothing to guard";
  Dl_info owner;
  ASSERT_NE(0, dladdr(registered, &owner)) << "the colour-support pointer dangles into unmapped memory";
  EXPECT_EQ(EIS_Normal, OpenColourImage());
}
