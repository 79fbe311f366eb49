// What one delivery showed the module, gathered while it runs, and its text in the scenario
// language.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvid/corvid.h"
#include "recorder/options.h"
#include "zel/abi.h"

namespace hdcorvid_recorder {

// One record of a structure type's field table, as the recorder copied it.
struct RecordedField {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string name;  // as the descriptor spells it, up to its NUL
};

struct RecordedType {
  uint32_t typeId = 0;
  std::vector<RecordedField> fields;
  std::string note;  // a comment line when its descriptor could not be read whole
};

// Structure types by type id, as a delivery found them.
typedef std::map<uint32_t, std::shared_ptr<const RecordedType>> TypeCatalog;

// The descriptors of structure types, each read once for the plug-in: the module's own
// answers from the root are kept, and only a type it never looked up is asked of the root by
// the recorder. Corvid never releases a descriptor. Thread-safe.
class TypeSource {
 public:
  void SetRoot(corvid::CorvidObject* root) { root_ = root; }
  void Note(uint32_t typeId, const corvid::StructureDescriptor* descriptor);
  std::shared_ptr<const RecordedType> Find(uint32_t typeId);

 private:
  std::mutex mutex_;
  corvid::CorvidObject* root_ = nullptr;
  std::map<uint32_t, const corvid::StructureDescriptor*> descriptors_;
  TypeCatalog types_;
};

struct RecordedResolution {
  std::u16string name;
  uint32_t selector = 0;
  uint32_t propertyId = 0;
};

struct RecordedChild {
  bool prepared = false;
};

class DeliveryRecord {
 public:
  DeliveryRecord(uint32_t messageClass, uint32_t messageId, bool hasObject)
      : messageClass_(messageClass), messageId_(messageId), hasObject_(hasObject) {}

  // Reads the serialized structure and the types it reaches through their descriptors. Every
  // read of the message's memory is guarded; what cannot be read becomes a comment.
  void CaptureData(TypeSource& types, const void* data, Redaction redaction);

  void NoteProperty(uint32_t propertyId, const void* bytes, uint32_t size, Redaction redaction);
  void NoteResolution(const zel::char16* name, uint32_t selector, uint32_t propertyId);
  // The enumeration over the message's item stands on its position-th child (1-based).
  void NoteChild(uint32_t position);
  void NotePrepared(uint32_t position, bool prepared);
  void SetResult(int32_t result) { result_ = result; }

  // The delivery's lines, preceded by the lines of the types and resolutions not written yet
  // (then added to written).
  std::string Text(std::set<uint32_t>* written,
                   std::set<std::pair<std::u16string, uint32_t>>* resolved) const;

  // An identity for objects made during this delivery, so that a later delivery on the same
  // stack address is not taken for it.
  uint64_t serial() const { return serial_; }

 private:
  uint32_t messageClass_;
  uint32_t messageId_;
  bool hasObject_;
  bool hasData_ = false;
  uint32_t typeId_ = 0;
  TypeCatalog types_;
  std::vector<std::string> values_;  // "set PATH VALUE" lines and comments for what is left out
  std::map<uint32_t, std::vector<uint8_t>> properties_;
  std::vector<RecordedResolution> resolutions_;
  std::vector<RecordedChild> children_;
  int32_t result_ = 0;
  uint64_t serial_ = NextSerial();

  static uint64_t NextSerial();
};

// The name under which a structure type is written.
std::string TypeName(uint32_t typeId);

}  // namespace hdcorvid_recorder
