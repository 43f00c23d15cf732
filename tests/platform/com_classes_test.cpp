// Nothing here may name a function or object of the script engine: the engine's code must
// reach this program because COM's own code needs it.
#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/script/active_script.h"

namespace {

TEST(ComClasses, TheScriptEngineIsMadeByItsProgIdWhenOnlyComIsLinked) {
  ASSERT_EQ(plat::CoInitializeEx(plat::ComApartment::kMultithreaded), plat::kSOk);
  plat::Guid clsid{};
  EXPECT_EQ(plat::CLSIDFromProgID(u"VBScript", &clsid), plat::kSOk);
  EXPECT_EQ(clsid, plat::kClsidVbScript);

  plat::IUnknown* engine = nullptr;
  ASSERT_EQ(plat::CoCreateInstance(clsid, nullptr, plat::kClsctxInprocServer, plat::kIidIUnknown,
                                   reinterpret_cast<void**>(&engine)),
            plat::kSOk);
  ASSERT_NE(engine, nullptr);
  void* parse = nullptr;
  EXPECT_EQ(engine->QueryInterface(plat::kIidIActiveScriptParse, &parse), plat::kSOk);
  EXPECT_NE(parse, nullptr);
  if (parse != nullptr) static_cast<plat::IActiveScriptParse*>(parse)->Release();
  engine->Release();
  plat::CoUninitialize();
}

}  // namespace
