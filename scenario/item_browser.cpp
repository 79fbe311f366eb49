#include "scenario/item_browser.h"

#include <algorithm>

#include "client/counted_ref.h"
#include "hdcorvid/corvid_item.h"
#include "scenario/report.h"

namespace scenarios {
namespace {

namespace result = zel::result;

// The last name in after that is not in before; "none" when there is none.
std::string NewestObject(const std::vector<std::string>& before,
                         const std::vector<std::string>& after) {
  for (auto name = after.rbegin(); name != after.rend(); ++name) {
    if (std::find(before.begin(), before.end(), *name) == before.end()) return *name;
  }
  return "none";
}

// A failed step must hand out null and leave no new Corvid object alive.
void ExpectNoEffect(const std::string& who, const std::string& operation, const void* out,
                    const std::vector<std::string>& before, sim::Host& host) {
  Expect(out == nullptr, who + ": a failed " + operation + " must hand out null");
  Expect(NewestObject(before, host.corvid.LiveObjects()) == "none",
         who + ": a failed " + operation + " left a Corvid object alive");
}

// GetIo on item; the host's IO object, if any, is shown with its Corvid IO object and released.
void OpenIo(const std::string& who, sim::Host& host, const std::string& what,
            hdcorvid::ICorvidItem* item, zel::ResultCode expected) {
  const std::vector<std::string> before = host.corvid.LiveObjects();
  zel::IObject* out = nullptr;
  zel::ResultCode code = item->GetIo(&out);
  client::CountedRef<zel::IObject> io = client::CountedRef<zel::IObject>::Adopt(out);
  std::string detail;
  if (io)
    detail = "the host's IO object over Corvid " + host.corvid.Name(host.ioAdapter.CorvidIoOf(out));
  const std::string operation = "GetIo on " + what;
  if (!ExpectStep(who, operation, code, expected, detail) && zel::Failed(code)) {
    ExpectNoEffect(who, operation, out, before, host);
  }
  if (io) ReleaseAndShow(who, "the IO object", io);
}

// Walks the children of the message's item; children is what Corvid holds for its node.
void ListChildren(const std::string& who, sim::Host& host, hdcorvid::ICorvidItem* item,
                  const std::vector<sim::ItemChild>& children) {
  const std::vector<std::string> beforeEnumerator = host.corvid.LiveObjects();
  hdcorvid::ICorvidItemEnum* out = nullptr;
  const zel::ResultCode made = item->GetEnumerator(&out);
  if (!ExpectStep(who, "GetEnumerator", made, result::kNoError) && zel::Failed(made)) {
    ExpectNoEffect(who, "GetEnumerator", out, beforeEnumerator, host);
  }
  client::CountedRef<hdcorvid::ICorvidItemEnum> enumerator =
      client::CountedRef<hdcorvid::ICorvidItemEnum>::Adopt(out);
  if (!enumerator) return;
  for (size_t index = 0;; ++index) {
    std::vector<std::string> before = host.corvid.LiveObjects();
    hdcorvid::ICorvidItem* next = nullptr;
    zel::ResultCode code = enumerator->Next(&next);
    client::CountedRef<hdcorvid::ICorvidItem> child =
        client::CountedRef<hdcorvid::ICorvidItem>::Adopt(next);
    if (index == children.size()) {
      if (!ExpectStep(who, "Next", code, result::kFalse, child ? "an item" : "null: the end") &&
          zel::Failed(code)) {
        ExpectNoEffect(who, "Next", next, before, host);
      }
      break;
    }
    const std::string object = NewestObject(before, host.corvid.LiveObjects());
    const std::string node = host.corvid.NodeOf(object);
    if (!ExpectStep(who, "Next", code, result::kNoError,
                    "child " + std::to_string(index + 1) + ": Corvid " + object + " showing \"" +
                        node + "\"") &&
        zel::Failed(code)) {
      ExpectNoEffect(who, "Next", next, before, host);
      break;
    }
    Expect(node == children[index].node,
           "child " + std::to_string(index + 1) + " should show " + children[index].node);
    if (!child) break;
    // A child Corvid prepared is enumerable and has no IO of its own; the others open one.
    OpenIo(who, host, "child " + std::to_string(index + 1), child.get(),
           children[index].preparable ? result::kNotFound : result::kNoError);
    ReleaseAndShow(who, "child " + std::to_string(index + 1), child);
  }
  ReleaseAndShow(who, "the enumerator", enumerator);
}

}  // namespace

void BrowseMessageItem(const std::string& who, sim::Host& host, hdcorvid::IPropertyContainer* view,
                       bool hasObject, const std::vector<sim::ItemChild>& children) {
  const std::vector<std::string> before = host.corvid.LiveObjects();
  void* out = nullptr;
  const std::string operation = "QueryInterface(ICorvidItem 0xcce97618)";
  const zel::ResultCode code = view->QueryInterface(hdcorvid::iid::kCorvidItem, &out);
  if (!ExpectStep(who, operation, code, hasObject ? result::kNoError : result::kNotSupported) &&
      zel::Failed(code)) {
    ExpectNoEffect(who, operation, out, before, host);
  }
  client::CountedRef<hdcorvid::ICorvidItem> item =
      client::CountedRef<hdcorvid::ICorvidItem>::Adopt(static_cast<hdcorvid::ICorvidItem*>(out));
  if (!item) return;
  ListChildren(who, host, item.get(), children);
  OpenIo(who, host, "the message's item", item.get(), result::kNoError);
  ReleaseAndShow(who, "the item", item);
}

}  // namespace scenarios
