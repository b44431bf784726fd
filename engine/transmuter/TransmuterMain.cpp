#include "engine/transmuter/TransmuterMain.h"

#include <memory>

#include "dsp/ssrc/clRealFFT.h"
#include "engine/transmuter/clTransmuter.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/settings/ProductInfo.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XNativePath.h"

int TransmuterMain(int argc, const char* const* argv) {
  // The sample-rate converter keeps its measured FFT plans in the profile folder, for every
  // later conversion (one file for each precision); where the application has not made that
  // folder, plans are estimated.
  const XStr profile = XPath::GetAppDataSubfolder(XStr::FromUTF8(ProductInfo::Name()).p);
  if (!profile.IsEmpty()) {
    const std::string folder = XNativePath::Encode(profile.p);
    clRealFFT::UseWisdomFile(folder + "fftw-wisdom");
    clRealFFTSingle::UseWisdomFile(folder + "fftwf-wisdom");
    // The converter's settings are the profile's "XRegistry", as the application's are:
    // a converter the application or the sync engine starts inherits that location, and
    // one started by hand takes the same file, not a store of its own in the home folder.
    // It makes the profile folder where no start has made it yet (private to the user, as
    // the application makes it): the settings it writes on its first start (the tag
    // defaults) have nowhere else to go.
    if (!XRegistry::IsFileLocationSet()) {
      if (!XPath::IsFolder(profile)) XPath::CreateFolder(profile, 0700);
      XRegistry::SetFileLocation((profile + L"XRegistry").p, false);
    }
  }
  return TransmuterMainEx(argc, argv, 1, 2, -1);
}

int TransmuterMainEx(int argc, const char* const* argv, int outputFd, int errorFd, int inputFd) {
  // Every argument after the program path, the mode switch itself included: options
  // the converter does not know are the encoder's.
  const XListElementValue arguments(argv ? argc : 0, argv, 1);
  auto engine = std::make_unique<clTransmuter>(arguments, outputFd, errorFd, inputFd);
  const int result = engine->Result;
  engine.reset();
  return result;
}
