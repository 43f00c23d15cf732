// Nothing here may name a function or object of the script engine: the engine's code must
// reach this program because COM's own code needs it.
#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/script/active_script.h"

namespace {

// Two interfaces with ids of their own give a test object two separate IUnknown bases. The
// protected, non-virtual destructor stops callers from deleting through an interface pointer, so
// an object goes only by Release.
class IFirst : public plat::IUnknown {
 public:
  static constexpr plat::Guid kIid{0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};

 protected:
  ~IFirst() = default;
};

class ISecond : public plat::IUnknown {
 public:
  static constexpr plat::Guid kIid{0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};

 protected:
  ~ISecond() = default;
};

// Carries both interfaces on one reference count and reports its destruction by adding one to the
// caller's int, which must outlive the object.
class TwoFaces final : public plat::ComObject<TwoFaces, IFirst, ISecond> {
 public:
  explicit TwoFaces(int* deleted) : deleted_(deleted) {}

 private:
  // The destructor is private, so the base needs friendship to destroy the object when the count
  // reaches zero.
  friend ComObject;
  ~TwoFaces() { ++*deleted_; }

  int* deleted_;
};

TEST(ComObject, AnswersItsInterfacesAndGoesAtItsLastRelease) {
  int deleted = 0;
  auto* object = new TwoFaces(&deleted);
  void* out = nullptr;
  EXPECT_EQ(object->QueryInterface(plat::kIidIUnknown, &out), plat::kSOk);
  // IUnknown is reachable through both bases, so identity needs one fixed answer; here it is the
  // IFirst part.
  EXPECT_EQ(out, static_cast<IFirst*>(object));
  EXPECT_EQ(object->QueryInterface(ISecond::kIid, &out), plat::kSOk);
  EXPECT_EQ(out, static_cast<ISecond*>(object));
  EXPECT_EQ(object->QueryInterface(plat::kIidIActiveScript, &out), plat::kENoInterface);
  // out still held the ISecond pointer, so this shows that a refusal clears it.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->QueryInterface(IFirst::kIid, nullptr), plat::kEPointer);

  // The creator's reference and the two that QueryInterface handed out.
  EXPECT_EQ(static_cast<ISecond*>(object)->Release(), 2u);
  EXPECT_EQ(static_cast<IFirst*>(object)->Release(), 1u);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(deleted, 1);
}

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
  // The query added a reference of its own, which is given back apart from the engine's.
  if (parse != nullptr) static_cast<plat::IActiveScriptParse*>(parse)->Release();
  engine->Release();
  plat::CoUninitialize();
}

}  // namespace
