// The barcode list: barcode -> 0-based cell index, and the lookup the read
// filters use to find a read's cell from the bytes of its tag.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

struct BarcodeTable {
    std::unordered_map<std::string, int64_t> cellOf;  // barcode -> 0-based cell index
    // Highest index + 1. A repeated barcode keeps its first index but still
    // uses one up, so this can exceed the number of keys; every per-cell table
    // and every size line's column count uses it.
    int64_t nColumns = 0;
};

// The table's barcodes for the read filters: looked up straight from the
// bytes of a read's tag, without making a string of them. Open addressing
// with the keys' bytes back to back in one block.
struct BarcodeLookup {
    struct Slot {
        uint64_t hash = 0;
        uint32_t keyStart = 0;
        uint32_t keyLength = 0;
        int64_t cell = -1;  // -1: empty slot
    };
    std::vector<Slot> slots;  // a power of two, at most half full
    int slotShift = 60;       // a hash's slot is hash >> slotShift
    std::string keyBytes;
};
BarcodeLookup makeBarcodeLookup(const BarcodeTable& table);

// Eight bytes at a time: barcodes are short and this runs once per read.
inline uint64_t barcodeHash(const char* bytes, size_t length) {
    constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    uint64_t hash = (length + 1) * kOdd;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * kOdd;
        hash ^= hash >> 32;
    }
    uint64_t tail = 0;
    if (i < length && length >= 8) {
        std::memcpy(&tail, bytes + length - 8, 8);  // the last eight bytes, overlapping
    } else {
        for (size_t k = 0; i + k < length; ++k) tail |= uint64_t(uint8_t(bytes[i + k])) << (8 * k);
    }
    hash = (hash ^ tail) * kOdd;
    return hash ^ (hash >> 31);
}

inline bool sameBytes(const char* a, const char* b, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    if (i < length && length >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a + length - 8, 8);
        std::memcpy(&y, b + length - 8, 8);
        return x == y;
    }
    for (; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The cell index of the barcode, -1 when the table does not have it.
inline int64_t lookupCell(const BarcodeLookup& lookup, const char* bytes, size_t length) {
    const uint64_t hash = barcodeHash(bytes, length);
    const size_t mask = lookup.slots.size() - 1;
    for (size_t i = static_cast<size_t>(hash >> lookup.slotShift);; i = (i + 1) & mask) {
        const BarcodeLookup::Slot& slot = lookup.slots[i];
        if (slot.cell < 0) return -1;
        if (slot.hash == hash && slot.keyLength == length &&
            sameBytes(lookup.keyBytes.data() + slot.keyStart, bytes, length))
            return slot.cell;
    }
}

// Plain, gzip or bgzip; "#" lines are comments; the first empty line ends it.
BarcodeTable readBarcodeTable(const std::string& path);
bool isBulkMode(const BarcodeTable& table);
