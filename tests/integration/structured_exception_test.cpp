// The shipped DLL under a structured exception raised by a subscriber: the handler of the
// record its delivery links (an image with no SafeSEH table) is accepted and leaves the lock
// on the unwind pass, so the host that caught the exception goes on using the plug-in.
#include <gtest/gtest.h>

#if defined(_WIN32) && defined(__i386__)

#include <windows.h>

#include <string>

#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "sim/subscriber.h"
#include "tests/support/arguments.h"
#include "tests/support/structured_exceptions.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

namespace result = zel::result;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

TEST(ShippedModule, AStructuredExceptionFromASubscriberLeavesThePluginUsable) {
  const auto& arguments = testsupport::Arguments();
  ASSERT_FALSE(arguments.empty());
  sim::ModuleLibrary library(arguments[0]);
  ASSERT_TRUE(library.loaded()) << library.error();
  sim::Host host;
  zel::IObject* object = nullptr;
  ASSERT_EQ(library.getObjectFactory()(&host.services, hdcorvid::kPluginClassId, &object),
            result::kNoError);
  auto* factory = static_cast<zel::IObjectFactory*>(object);
  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
            result::kNoError);
  factory->Release();
  auto* plugin = static_cast<hdcorvid::IMessageSubscription*>(out);

  sim::RecordingSubscriber raising([](const MessageKey&, IPropertyContainer*) {
    RaiseException(0xE0AB0003u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  });
  sim::RecordingSubscriber steady;
  const MessageKey key{3, 4};
  ASSERT_EQ(plugin->Subscribe(&raising, 1, &key), result::kNoError);
  ASSERT_EQ(plugin->Subscribe(&steady, 1, &key), result::kNoError);

  // Corvid's call of the receive procedure, found in the receiver's properties.
  corvid::CorvidObject* receiver = nullptr;
  corvid::ReceiveProcedure procedure = nullptr;
  for (const std::string& name : host.corvid.LiveObjects()) {
    if (host.corvid.PointerProperty(name, corvid::kReceiverContextProperty) == plugin) {
      receiver = host.corvid.Object(name);
      procedure = reinterpret_cast<corvid::ReceiveProcedure>(
          host.corvid.PointerProperty(name, corvid::kReceiveProcedureProperty));
    }
  }
  ASSERT_NE(procedure, nullptr);
  const void* head = testsupport::ExceptionChainHead();
  EXPECT_EQ(testsupport::CatchStructuredException(
                0xE0AB0003u, testsupport::OnCaught::kUnwind,
                [&] { procedure(receiver, 3, 4, 0, nullptr, 0, nullptr, 0xFFFFFFFFu); }),
            1);
  EXPECT_EQ(testsupport::ExceptionChainHead(), head);
  EXPECT_EQ(steady.ReceivedCount(), 0u);

  // Each of these waits for the lock in exclusive mode: a lock left held would stop here.
  EXPECT_EQ(plugin->Unsubscribe(&raising), result::kNoError);
  EXPECT_EQ(host.corvid.Deliver(3, 4, nullptr, nullptr, 0xFFFFFFFFu), result::kNoError);
  EXPECT_EQ(steady.ReceivedCount(), 1u);
  EXPECT_EQ(plugin->Unsubscribe(&steady), result::kNoError);
  EXPECT_EQ(plugin->Release(), 0u);
  std::string why;
  EXPECT_TRUE(host.Balanced(&why)) << why;
  EXPECT_EQ(library.canUnloadModule()(), result::kNoError);
}

}  // namespace

#endif
