// The shipped module loaded as a host loads it: through its two exports only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "hdcorvid/plugin.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "tests/support/arguments.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

namespace result = zel::result;

// The module's path is the test program's argument.
std::string ModulePath() {
  const auto& arguments = testsupport::Arguments();
  return arguments.empty() ? std::string() : arguments[0];
}

class ModuleExports : public ::testing::Test {
 protected:
  // The library is loaded once and shared by the suite, so state kept inside the module carries
  // over from one test to the next. That is why TearDown requires the module to be unloadable
  // again after each test.
  static void SetUpTestSuite() { library_ = std::make_unique<sim::ModuleLibrary>(ModulePath()); }
  static void TearDownTestSuite() { library_.reset(); }

  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no body runs against a library
    // that did not load.
    ASSERT_TRUE(library_->loaded()) << ModulePath() << ": " << library_->error();
  }

  void TearDown() override {
    std::string why;
    EXPECT_TRUE(host_.Balanced(&why)) << why;
    EXPECT_EQ(library_->canUnloadModule()(), result::kNoError);
  }

  zel::IObjectFactory* Factory() {
    zel::IObject* object = nullptr;
    // EXPECT is used because ASSERT macros need a function returning void. On failure the pointer
    // may still be null, so the caller checks it. The caller owns the returned reference and must
    // release it, or TearDown finds the module still in use.
    EXPECT_EQ(library_->getObjectFactory()(&host_.services, hdcorvid::kPluginClassId, &object),
              result::kNoError);
    return static_cast<zel::IObjectFactory*>(object);
  }

  // Creation that fails inside the module because the host allocator is exhausted: the
  // module throws and catches its own exception and answers "Out of memory".
  zel::ResultCode CreateWithExhaustedAllocator(sim::Host& host) {
    zel::IObject* object = nullptr;
    library_->getObjectFactory()(&host.services, hdcorvid::kPluginClassId, &object);
    auto* factory = static_cast<zel::IObjectFactory*>(object);
    // Armed only after the factory exists, so that the failure falls inside CreateInstance and not
    // in the creation of the factory.
    host.allocator.FailAllocation(1);
    void* out = nullptr;
    zel::ResultCode created =
        factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out);
    factory->Release();
    return created;
  }

  static std::unique_ptr<sim::ModuleLibrary> library_;
  sim::Host host_;
};

std::unique_ptr<sim::ModuleLibrary> ModuleExports::library_;

TEST_F(ModuleExports, FactoryAndPluginKeepTheModuleLoaded) {
  EXPECT_EQ(library_->canUnloadModule()(), result::kNoError);
  // Starts non-null so that the check below proves the export cleared the pointer when it refused
  // the class id.
  zel::IObject* wrong = &host_.services;
  EXPECT_EQ(library_->getObjectFactory()(&host_.services, 0, &wrong), result::kNotImplemented);
  EXPECT_EQ(wrong, nullptr);

  zel::IObjectFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(library_->canUnloadModule()(), result::kFalse);
  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(&host_.services, hdcorvid::iid::kMessageSubscription, &out),
            result::kNoError);
  // Zero means that the plug-in holds no reference to its factory. The module must still answer
  // kFalse afterwards, now on account of the plug-in alone.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(library_->canUnloadModule()(), result::kFalse);
  auto* plugin = static_cast<hdcorvid::IMessageSubscription*>(out);
  EXPECT_EQ(host_.corvid.LiveObjects().size(), 1u);
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(host_.corvid.LiveObjects().size(), 0u);
  EXPECT_EQ(host_.corvid.DisposeCount("object1"), 1);
}

TEST_F(ModuleExports, FailedInitialiseIsTracedThroughTheHostTracer) {
  host_.corvid.FailOperation("FinishCreation", -1);
  zel::IObjectFactory* factory = Factory();
  void* out = &out;
  EXPECT_EQ(factory->CreateInstance(&host_.services, hdcorvid::iid::kPluginSecondary, &out),
            result::kUnspecifiedError);
  EXPECT_EQ(out, nullptr);
  factory->Release();
  // ASSERT, since the next line indexes the first element.
  ASSERT_EQ(host_.tracer.Lines().size(), 1u);
  EXPECT_EQ(host_.tracer.Lines()[0].text, "Failed to construct object; result = 8000004b");
  EXPECT_EQ(host_.corvid.DisposeCount("object1"), 1);
}

TEST_F(ModuleExports, ExceptionsStayInsideTheModuleOnAnyThread) {
  EXPECT_EQ(CreateWithExhaustedAllocator(host_), result::kOutOfMemory);
  sim::Host otherHost;
  zel::ResultCode onOtherThread = 0;
  std::thread worker([&] { onOtherThread = CreateWithExhaustedAllocator(otherHost); });
  // The join must come before the result is read: the worker writes it through a reference
  // capture.
  worker.join();
  EXPECT_EQ(onOtherThread, result::kOutOfMemory);
  std::string why;
  // TearDown examines only host_, so the second host needs its own balance check.
  EXPECT_TRUE(otherHost.Balanced(&why)) << why;
}

}  // namespace
