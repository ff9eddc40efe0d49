// The record of a hash table (hashtable.h): its fields and its kinds, read by
// the table routines and by the collector, which walks a record however it is
// reached.
//
// A table is a series (its record) holding eleven 32-bit fields, the Field
// enumeration below, read from the record's head. The record names the other
// series by node:
//
//   flags   2 bits per bucket, 16 buckets per 32-bit word: bit 1 empty,
//           bit 0 deleted, both clear for a live bucket (a fresh table is all
//           0xAA: every bucket empty); kind 1 has none (0)
//   keys    one 32-bit slot per bucket: the cell index in the data block
//           (kinds 0 and 2; for kind 0 a negative -k names duplicate list k)
//           or the entry's byte offset in the entry series (registries);
//           kind 1: two 32-bit words per bucket, the hash of the key and its
//           cell index, 0xFFFFFFFF for an empty bucket (a map never deletes
//           a bucket, so one probe reads one place)
//   data    the indexed block (kind 0), the key/value block (kind 1), the
//           symbol entries or the context's words (kind 2), or the registry
//           entries (kind >= 3)
//   aux     kind 0: the reverse index, one 32-bit word per block cell holding
//           the cell's bucket + 1 (0xFFFFFFFF: not indexed);
//           registries: the entry size in bytes (16 x value count + 16)
//   lists   kind 0: one node per duplicate list (0 for a free slot); list k
//           is at position k - 1 and holds the cell indexes of equal values
//   stamp   registries: the collector's nodes-cycles + 1 at the last build;
//           kind 0: the first list slot that may be free (a search hint)
//
#pragma once

#include <cstdint>

namespace kiv::hashtable {

enum Field : uint32_t {
  kSize,        // live keys (kind 0: indexed cells)
  kAux,         // see above
  kLists,       // kind 0: node of the duplicate lists
  kFlags,       // node of the bucket flags
  kKeys,        // node of the bucket slots
  kData,        // node of the data
  kOccupied,    // buckets ever used: live + deleted
  kBuckets,     // a power of two, at least 4
  kUpperBound,  // the occupied count that makes the next insert resize
  kKind,
  kStamp,
  kFieldCount
};

// Kinds.
constexpr uint32_t kKindHash = 0;
constexpr uint32_t kKindMap = 1;
constexpr uint32_t kKindSymbols = 2;  // the symbol table and context word tables
constexpr uint32_t kKindRegistry = 3; // 3 and above: registries keyed by 32-bit values

}  // namespace kiv::hashtable
