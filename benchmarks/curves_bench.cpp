// Cost curves: Subscribe and Unsubscribe against the subscribers already present, one
// delivery against the subscribers of its key and against the keys in the routing table,
// and GetValue against the depth of the path and the length of a field table.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "access/message_view.h"
#include "access/variant_values.h"
#include "benchmarks/bodies.h"
#include "benchmarks/minimal_corvid.h"
#include "benchmarks/tables.h"
#include "bridge/corvid_root.h"
#include "sim/structures.h"

namespace {

using namespace bench;

// Subscribers subscribed or unsubscribed per timed batch (and undone untimed after it).
constexpr int64_t kChurn = 8;

// present subscribers, each subscribed to a key of its own in one class.
class Population {
 public:
  explicit Population(int64_t present) {
    for (int64_t i = 0; i < present; ++i) {
      subscribers_.push_back(std::make_unique<NullSubscriber>());
      const MessageKey key{kKey.messageClass, static_cast<uint32_t>(i)};
      fixture_.Subscribe(subscribers_.back().get(), &key, 1);
    }
    fixture_.host().corvid.ClearCalls();
  }

  PluginFixture& fixture() { return fixture_; }

 private:
  std::vector<std::unique_ptr<NullSubscriber>> subscribers_;
  PluginFixture fixture_;
};

// Subscribe (or Unsubscribe) of kChurn further subscribers, each with one key of its own, at
// the end of the subscriber list; the batch is undone untimed. During a batch of Subscribes
// present to present + 7 are there, during one of Unsubscribes present + 8 to present + 1.
class ChurnCost final : public Subject {
 public:
  ChurnCost(int64_t present, bool subscribing) : subscribing_(subscribing), population_(present) {
    for (int64_t i = 0; i < kChurn; ++i) {
      keys_[i] = MessageKey{kKey.messageClass, static_cast<uint32_t>(1000000 + i)};
    }
    if (!subscribing_) SubscribeAll();
  }

  int64_t Batch() const override { return kChurn; }
  bool Tidies() const override { return true; }
  int64_t TidyInterval() const override { return kChurn; }

  void Run(int64_t count, int) override {
    hdcorvid::IMessageSubscription* plugin = population_.fixture().subscription();
    for (int64_t i = 0; i < count; ++i) {
      const int64_t j = i % kChurn;
      if (subscribing_) {
        CheckOnThread(plugin->Subscribe(&churn_[j], 1, &keys_[j]), "Subscribe");
      } else {
        CheckOnThread(plugin->Unsubscribe(&churn_[j]), "Unsubscribe");
      }
    }
    listed_ = subscribing_;
  }

  // Back to where a batch starts: the churned subscribers listed for Unsubscribe, not for
  // Subscribe.
  void Tidy() override {
    if (listed_ != subscribing_) return;
    if (subscribing_) {
      for (NullSubscriber& subscriber : churn_) population_.fixture().Unsubscribe(&subscriber);
      listed_ = false;
    } else {
      SubscribeAll();
    }
  }

 private:
  void SubscribeAll() {
    for (int64_t i = 0; i < kChurn; ++i) population_.fixture().Subscribe(&churn_[i], &keys_[i], 1);
    listed_ = true;
  }

  const bool subscribing_;
  bool listed_ = false;
  MessageKey keys_[kChurn];
  std::array<NullSubscriber, kChurn> churn_;
  Population population_;
};

// One whole delivery of kKey to its subscribers, each doing nothing.
class DeliveryToSubscribers {
 public:
  explicit DeliveryToSubscribers(int64_t subscribers) {
    for (int64_t i = 0; i < subscribers; ++i) {
      subscribers_.push_back(std::make_unique<NullSubscriber>());
      fixture_.Subscribe(subscribers_.back().get(), &kKey, 1);
    }
    fixture_.CheckDelivery(kKey);
  }

  void operator()() { KeepAlive(fixture_.Deliver(kKey)); }

 private:
  std::vector<std::unique_ptr<NullSubscriber>> subscribers_;
  PluginFixture fixture_;
};

// One whole delivery to the one subscriber of the last of keys keys, in classes of 100 ids.
class DeliveryAmongKeys {
 public:
  explicit DeliveryAmongKeys(int64_t keys) {
    std::vector<MessageKey> all;
    for (int64_t i = 0; i < keys; ++i) {
      all.push_back(MessageKey{static_cast<uint32_t>(1 + i / 100), static_cast<uint32_t>(i % 100)});
    }
    last_ = all.back();
    fixture_.Subscribe(&subscriber_, all.data(), static_cast<uint32_t>(all.size()));
    fixture_.host().corvid.ClearCalls();
    fixture_.CheckDelivery(last_);
  }

  void operator()() { KeepAlive(fixture_.Deliver(last_)); }

 private:
  MessageKey last_{};
  NullSubscriber subscriber_;
  PluginFixture fixture_;
};

constexpr uint32_t kTopType = 0x100;
constexpr uint32_t kFirstNestedType = corvid::kFirstNestedStructureType;
constexpr int32_t kFieldValue = 42;

using Path = std::basic_string<zel::char16>;

Path Wide(const std::string& ascii) {
  Path path;
  for (char c : ascii) path += static_cast<zel::char16>(c);
  return path;
}

// GetValue through a message view of an Int32 field; the structures are described by a
// minimal root, which is the module-wide root while the case runs.
class FieldRead {
 public:
  void operator()() { KeepAlive(view_->GetValue(path_.c_str(), &value_)); }

 public:
  // The module-wide root is the last initialised plug-in's: set again before each run.
  void Prepare() { hdcorvid::SetCorvidRootPointer(root_.object()); }

 protected:
  FieldRead() = default;
  ~FieldRead() { hdcorvid::DestroyVariant(value_); }

  // Builds the view over data and checks one read.
  void Finish(std::unique_ptr<sim::SerializedStructure> data, const std::string& path) {
    data_ = std::move(data);
    path_ = Wide(path);
    hdcorvid::SetCorvidRootPointer(root_.object());
    view_ =
        std::make_unique<hdcorvid::MessageView>(nullptr, nullptr, root_.object(), data_->data());
    Check(view_->GetValue(path_.c_str(), &value_), "GetValue");
    if (hdcorvid::Int32Of(value_) != kFieldValue) throw std::runtime_error("GetValue misread");
  }

  MinimalRoot root_;
  std::vector<std::unique_ptr<sim::StructureType>> types_;

 private:
  std::unique_ptr<sim::SerializedStructure> data_;
  Path path_;
  std::unique_ptr<hdcorvid::MessageView> view_;
  zel::Variant value_{};
};

// A path of depth segments: depth - 1 nested structures "s", then the field "x". Every
// table holds "a", "b" and then the named record.
class DeepFieldRead final : public FieldRead {
 public:
  explicit DeepFieldRead(int64_t depth) {
    const uint32_t header = sim::kStructureHeaderSize;
    for (int64_t level = 0; level < depth; ++level) {
      const uint32_t base = level == 0 ? header : 0;
      const bool last = level == depth - 1;
      const uint32_t next = kFirstNestedType + static_cast<uint32_t>(level);
      types_.push_back(std::make_unique<sim::StructureType>(std::vector<sim::FieldDefinition>{
          {4, "a", base}, {4, "b", base + 4}, {last ? 4u : next, last ? "x" : "s", base + 8}}));
      root_.Add(level == 0 ? kTopType : next - 1, types_.back()->descriptor());
    }
    auto data = std::make_unique<sim::SerializedStructure>(
        kTopType, header + 8 * static_cast<uint32_t>(depth) + 4);
    data->Put(header + 8 * static_cast<uint32_t>(depth), kFieldValue);
    std::string path;
    for (int64_t level = 1; level < depth; ++level) path += "s.";
    Finish(std::move(data), path + "x");
  }
};

// The last field of a top-level table of records fields "f0", "f1", ...
class LongTableFieldRead final : public FieldRead {
 public:
  explicit LongTableFieldRead(int64_t records) {
    const uint32_t header = sim::kStructureHeaderSize;
    names_.reserve(static_cast<size_t>(records));  // the records borrow the names
    std::vector<sim::FieldDefinition> fields;
    for (int64_t i = 0; i < records; ++i) {
      names_.push_back("f" + std::to_string(i));
      fields.push_back({4, names_.back().c_str(), header + 4 * static_cast<uint32_t>(i)});
    }
    types_.push_back(std::make_unique<sim::StructureType>(fields));
    root_.Add(kTopType, types_.back()->descriptor());
    auto data = std::make_unique<sim::SerializedStructure>(
        kTopType, header + 4 * static_cast<uint32_t>(records));
    data->Put(header + 4 * static_cast<uint32_t>(records - 1), kFieldValue);
    Finish(std::move(data), names_.back());
  }

 private:
  std::vector<std::string> names_;
};

template <class Body>
std::vector<CurvePoint> Points(std::vector<int64_t> parameters) {
  std::vector<CurvePoint> points;
  for (int64_t parameter : parameters) points.push_back({parameter, BodyMaker<Body>(parameter)});
  return points;
}

std::vector<CurvePoint> ChurnPoints(bool subscribing) {
  std::vector<CurvePoint> points;
  for (int64_t present : {1, 10, 100, 1000, 10000}) {
    points.push_back({present, Maker<ChurnCost>(int64_t{present}, subscribing)});
  }
  return points;
}

const bool registered[] = {
    AddCurve({"subscribe",
              "Subscribe of a new subscriber with one key, against the subscribers present",
              "present", ChurnPoints(true)}),
    AddCurve({"unsubscribe", "Unsubscribe of the last-listed subscriber, against those present",
              "present", ChurnPoints(false)}),
    AddCurve({"delivery_subscribers",
              "One whole delivery, against the subscribers of its key (each does nothing)",
              "subscribers", Points<DeliveryToSubscribers>({1, 10, 100, 1000})}),
    AddCurve({"delivery_keys",
              "One whole delivery to one subscriber, against the keys in the routing table", "keys",
              Points<DeliveryAmongKeys>({1, 10, 100, 1000, 10000})}),
    AddCurve({"getvalue_depth", "GetValue of an Int32 field, against the path's segments",
              "segments", Points<DeepFieldRead>({1, 2, 4, 8, 16, 32})}),
    AddCurve({"getvalue_records",
              "GetValue of the last Int32 field of a table, against the table's records", "records",
              Points<LongTableFieldRead>({1, 10, 100, 1000})}),
};

}  // namespace
