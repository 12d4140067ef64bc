// The FoxPro index family (FoxBase IDX, compact IDX, CDX): what the files look like.
//
// A file is a run of 512-byte blocks addressed by file offset. The first header (offset 0) is
// 512 bytes in a FoxBase index and 1024 in a compact one; each tag of a compound file has a
// compact header of its own, listed by the tag directory (the first header of a CDX). Nodes
// start with attributes, count and sibling links; compact leaves then pack each key as a
// bit-field entry plus only the bytes that differ from the previous key and are not trailing pad.
#pragma once

#include <cstdint>

namespace reclib::fox {

constexpr std::uint32_t kNodeSize = 512;
constexpr std::uint32_t kCompactHeaderSize = 1024;
constexpr std::uint32_t kMaxKeyLength = 100;
constexpr std::uint32_t kExprLimit = 220;      // expressions of this length or longer are refused
constexpr std::uint32_t kNodeItemBytes = 500;  // item area of an interior or non-compact node
constexpr std::uint32_t kTagNameMax = 10;
constexpr std::uint32_t kMaxTags = 20;         // tag table entries: 0 the first header, 1-19 tags
constexpr std::uint32_t kNoLink = 0xFFFFFFFFu;
// The one lock byte of a file, beyond any record range.
constexpr std::uint32_t kLockNonCompact = 1u << 30;
constexpr std::uint32_t kLockCompact = 0x7FFFFFFEu;

// Options byte of a header.
namespace opt {
constexpr std::uint8_t kUnique = 0x01;
constexpr std::uint8_t kCompact = 0x20;
constexpr std::uint8_t kCompound = 0x40;
constexpr std::uint8_t kDirectory = 0x80;
}  // namespace opt

// Header fields (both forms share the first 16 bytes).
namespace hdr {
constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kFreeHead = 4;
constexpr std::uint32_t kEnd = 8;
constexpr std::uint32_t kKeyLength = 12;
constexpr std::uint32_t kOptions = 14;
constexpr std::uint32_t kSignature = 15;
constexpr std::uint32_t kExprNonCompact = 16;  // 220 bytes
constexpr std::uint32_t kDescending = 502;
constexpr std::uint32_t kExprLength = 504;     // expression length + 1
constexpr std::uint32_t kExprStart = 506;      // the expression is read from 511 + this word
constexpr std::uint32_t kExprRead = 510;       // bytes read as the expression
constexpr std::uint32_t kExprCompact = 512;
}  // namespace hdr

// Node header.
namespace node {
constexpr std::uint32_t kAttributes = 0;
constexpr std::uint32_t kCount = 2;
constexpr std::uint32_t kLeft = 4;
constexpr std::uint32_t kRight = 8;
constexpr std::uint32_t kItems = 12;
constexpr std::uint16_t kRoot = 0x01;
constexpr std::uint16_t kLeaf = 0x02;
}  // namespace node

// Compact leaf header, after the node header.
namespace leaf {
constexpr std::uint32_t kFreeBytes = 12;
constexpr std::uint32_t kRecordMask = 14;
constexpr std::uint32_t kDupMask = 18;
constexpr std::uint32_t kTrailMask = 19;
constexpr std::uint32_t kRecordBits = 20;
constexpr std::uint32_t kDupBits = 21;
constexpr std::uint32_t kTrailBits = 22;
constexpr std::uint32_t kEntryBytes = 23;
constexpr std::uint32_t kEntries = 24;
constexpr std::uint32_t kArea = kNodeSize - kEntries;  // 488: entries and stored key bytes
constexpr std::uint32_t kMaxEntryBytes = 6;            // the decoder's work area
constexpr std::uint32_t kMaxRecord = 0x7FFFFFFFu;      // the widest record-number mask written
}  // namespace leaf

}  // namespace reclib::fox
