// Reads one field of a message's serialized structure, named by a dotted path, into a
// Variant: the message view's GetValue. Corvid describes every structure at run time; the
// descriptors are asked for again at every call and nothing is cached.
#pragma once

#include "corvid/corvid.h"
#include "hdcorvid/variant.h"
#include "zel/abi.h"

namespace hdcorvid {

// Path syntax: segments split at every '.'; a segment names a field by its name (converted
// to the ANSI code page, compared byte for byte) or, when it reads "0x<type>[:<index>]" in
// hexadecimal with at most 8 significant digits per part, as the index-th field of that
// type; a record's name is compared before its id form. Every segment but the last must
// name a nested structure (type 66 or more).
//
// The first segment's table comes from CorvidRootPointer(), nested tables from root.
// A segment whose name cannot be converted matches by id form only; a record with a null
// name matches by id form only.
//
// Results:
// - 0: value holds the field (Int32, Int64, ByteArray or WideString; an existing value of
//   the same tag is assigned in place, any other destroyed first).
// - 0 and value untouched: a segment before the last names no field or one below type 66.
// - 0x8000004b, value untouched: null messageData or path; the last segment names no field
//   or a field of another type; a type-2 sequence whose pointer is null and count is not 0.
// - 0x80000046: null value.
// - An exception's mapped result, value untouched: 0x80000041 for out of memory,
//   0x80000072 for the bad cast raised when a type-56 text cannot be built.
//
// Runs on the dispatching thread; reads only the structure and what its descriptors point
// to. The caller owns value and what is stored in it; the descriptors stay Corvid's.
zel::ResultCode ReadFieldByPath(corvid::CorvidObject* root, const void* messageData,
                                const zel::char16* path, zel::Variant* value) noexcept;

}  // namespace hdcorvid
