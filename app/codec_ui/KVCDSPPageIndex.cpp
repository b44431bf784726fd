#include "app/codec_ui/KVCDSPPageIndex.h"

#include "tags/processing/page/KVCDSPPageIDTagProcessing.h"

namespace {

class IDTagProcessingPage : public KVCDSPPage {
public:
  void setDspArgs(const wchar_t* text) override { page.setDspArgs(text); }
  XStr dspArgs() const override { return page.dspArgs(); }
  int requiredHeight() const override { return KVCDSPPageIDTagProcessing::requiredHeight; }

private:
  KVCDSPPageIDTagProcessing page;
};

}  // namespace

std::unique_ptr<KVCDSPPage> KVCDSPPageIndex::createFor(const wchar_t* effectName) {
  if (effectName && XStr::CompareStatic(effectName, L"ID Tag Processing") == 0)
    return std::make_unique<IDTagProcessingPage>();
  return nullptr;
}
