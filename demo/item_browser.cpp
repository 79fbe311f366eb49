#include "demo/item_browser.h"

#include <algorithm>

#include "demo/report.h"
#include "hdcorvid/corvid_item.h"
#include "zel/ref_ptr.h"

namespace demo {
namespace {

namespace result = zel::result;

// The last name in after that is not in before; "none" when there is none.
std::string NewestObject(const std::vector<std::string>& before,
                         const std::vector<std::string>& after) {
  // The search runs from the back, which matters when several names are new: before {a} and after
  // {a, b, c} gives c.
  for (auto name = after.rbegin(); name != after.rend(); ++name) {
    if (std::find(before.begin(), before.end(), *name) == before.end()) return *name;
  }
  return "none";
}

// GetIo on item; the host's IO object, if any, is shown with its Corvid IO object and released.
void OpenIo(const std::string& who, sim::Host& host, const std::string& what,
            hdcorvid::ICorvidItem* item, zel::ResultCode expected) {
  zel::IObject* out = nullptr;
  zel::ResultCode code = item->GetIo(&out);
  zel::RefPtr<zel::IObject> io = zel::RefPtr<zel::IObject>::Adopt(out);
  std::string detail;
  if (io)
    detail = "the host's IO object over Corvid " + host.corvid.Name(host.ioAdapter.CorvidIoOf(out));
  ExpectStep(who, "GetIo on " + what, code, expected, detail);
  if (io) ReleaseAndShow(who, "the IO object", io);
}

// Walks the children of the message's item; children is what Corvid holds for its node.
void ListChildren(const std::string& who, sim::Host& host, hdcorvid::ICorvidItem* item,
                  const std::vector<sim::ItemChild>& children) {
  hdcorvid::ICorvidItemEnum* out = nullptr;
  ExpectStep(who, "GetEnumerator", item->GetEnumerator(&out), result::kNoError);
  zel::RefPtr<hdcorvid::ICorvidItemEnum> enumerator =
      zel::RefPtr<hdcorvid::ICorvidItemEnum>::Adopt(out);
  if (!enumerator) return;
  for (size_t index = 0;; ++index) {
    std::vector<std::string> before = host.corvid.LiveObjects();
    hdcorvid::ICorvidItem* next = nullptr;
    zel::ResultCode code = enumerator->Next(&next);
    zel::RefPtr<hdcorvid::ICorvidItem> child = zel::RefPtr<hdcorvid::ICorvidItem>::Adopt(next);
    if (index == children.size()) {
      ExpectStep(who, "Next", code, result::kFalse, child ? "an item" : "null: the end");
      break;
    }
    const std::string object = NewestObject(before, host.corvid.LiveObjects());
    const std::string node = host.corvid.NodeOf(object);
    ExpectStep(
        who, "Next", code, result::kNoError,
        "child " + std::to_string(index + 1) + ": Corvid " + object + " showing \"" + node + "\"");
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
  void* out = nullptr;
  ExpectStep(who, "QueryInterface(ICorvidItem 0xcce97618)",
             view->QueryInterface(hdcorvid::iid::kCorvidItem, &out),
             hasObject ? result::kNoError : result::kNotSupported);
  zel::RefPtr<hdcorvid::ICorvidItem> item =
      zel::RefPtr<hdcorvid::ICorvidItem>::Adopt(static_cast<hdcorvid::ICorvidItem*>(out));
  if (!item) return;
  ListChildren(who, host, item.get(), children);
  OpenIo(who, host, "the message's item", item.get(), result::kNoError);
  ReleaseAndShow(who, "the item", item);
}

}  // namespace demo
