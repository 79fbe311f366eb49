// Subscribers as a subscriber module compiled by Microsoft's compiler would write them:
// classes implementing hdcorvid::IMessageSubscriber that check, during ProcessMessage, what
// the message view gives them.
#pragma once

#include <stdint.h>

#include "checks.h"
#include "hdcorvid/plugin.h"
#include "host_services.h"
#include "mini_corvid.h"

namespace subscribers {

using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

// Counts its references and messages; Handle does the work of each message.
class Subscriber : public hdcorvid::IMessageSubscriber {
 public:
  uint32_t ZEL_CALL AddRef() override { return ++references_; }
  uint32_t ZEL_CALL Release() override { return --references_; }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override;
  zel::ResultCode ZEL_CALL ProcessMessage(const MessageKey* key, IPropertyContainer* view) override;

  uint32_t references() const { return references_; }
  uint32_t messages() const { return messages_; }
  const MessageKey& lastKey() const { return lastKey_; }

 protected:
  explicit Subscriber(Checks& checks) : checks_(checks) {}
  ~Subscriber() = default;

  virtual void Handle(IPropertyContainer& view) = 0;
  // Sets the processing result; SetValue must accept it.
  void SetResult(IPropertyContainer& view, int32_t result);

  Checks& checks_;

 private:
  uint32_t references_ = 1;
  uint32_t messages_ = 0;
  MessageKey lastKey_ = {0, 0};
};

// Reads every field of the Order message by path, then sets 5.
class FieldReader final : public Subscriber {
 public:
  FieldReader(Checks& checks, host::Allocator& allocator)
      : Subscriber(checks), allocator_(allocator) {}

 private:
  void Handle(IPropertyContainer& view) override;
  void ReadFields(IPropertyContainer& view);
  void ReplaceHeldValues(IPropertyContainer& view);

  host::Allocator& allocator_;
};

// Sets -3; a result set without a Variant or under another name changes nothing.
class ResultSetter final : public Subscriber {
 public:
  explicit ResultSetter(Checks& checks) : Subscriber(checks) {}

 private:
  void Handle(IPropertyContainer& view) override;
};

// Reads the raw properties of a message object that is no item, and calls the entries that
// the view and its context properties do not offer; sets no result.
class ContextReader final : public Subscriber {
 public:
  explicit ContextReader(Checks& checks) : Subscriber(checks) {}

 private:
  void Handle(IPropertyContainer& view) override;
  void ReadProperties(IPropertyContainer& context);
  void CallUnofferedEntries(IPropertyContainer& view, IPropertyContainer& context);
};

// Wraps the message's object as an ICorvidItem, walks its children, opens their IO objects
// and the item's own; sets no result.
class ItemBrowser final : public Subscriber {
 public:
  ItemBrowser(Checks& checks, host::IoAdapter& ioAdapter, mini::Corvid& corvid)
      : Subscriber(checks), ioAdapter_(ioAdapter), corvid_(corvid) {}

 private:
  void Handle(IPropertyContainer& view) override;
  void WalkChildren(hdcorvid::ICorvidItem& item);
  // GetIo; on success the zel IO object must stand for the Corvid IO object named io.
  void OpenIo(const char* what, hdcorvid::ICorvidItem& item, zel::ResultCode expected,
              const char* io);

  host::IoAdapter& ioAdapter_;
  mini::Corvid& corvid_;
};

// Raises a structured exception in ProcessMessage, as a faulty subscriber module would: a
// noncontinuable RaiseException with the armed code, or an access violation.
class Raiser final : public Subscriber {
 public:
  enum class Way { kRaiseException, kAccessViolation };

  explicit Raiser(Checks& checks) : Subscriber(checks) {}

  void Arm(Way way, uint32_t code) {
    way_ = way;
    code_ = code;
  }

 private:
  void Handle(IPropertyContainer& view) override;

  Way way_ = Way::kRaiseException;
  uint32_t code_ = 0;
};

}  // namespace subscribers
