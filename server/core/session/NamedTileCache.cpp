/*
 * Finds a tile by a hash of its pixels, confirms it byte for byte, and returns its id or files a
 * copy under a new one. The list entries_ owns the tiles in order of use, while byKey_ holds
 * iterators into it, which stay valid when entries are spliced to the front. An entry must
 * therefore pass through forget before it is refilled or erased on its own.
 */
#include "server/core/session/NamedTileCache.h"

#include "server/base/Portability.h"

#include <cstring>
#include <iterator>

namespace Vymora {

namespace {

constexpr uint64_t kKeySeed = 0x14650fb0739d0383ULL;
constexpr uint64_t kPrime = 0x100000001b3ULL;
// The powers wrap modulo 2^64, as unsigned arithmetic does.
constexpr uint64_t kPrime2 = kPrime * kPrime;
constexpr uint64_t kPrime3 = kPrime2 * kPrime;
constexpr size_t kBlockBytes = 32;

bool insideImage(const Rect &rect, const Image &image)
{
    return rect.left >= 0 && rect.top >= 0 && rect.right <= image.width && rect.bottom <= image.height;
}

const uint8_t *tileRow(const Image &image, const Rect &rect, int32_t y)
{
    return image.row(rect.top + y) + size_t(rect.left) * size_t(image.format.bytesPerPixel());
}

size_t tileRowBytes(const Image &image, const Rect &rect)
{
    return size_t(rect.width()) * size_t(image.format.bytesPerPixel());
}

} // namespace

// Four lanes take the four 8-byte words of each 32-byte block of a row, so their multiply chains run
// side by side; the bytes after the last whole block go to the lanes in turn by their row offset.
uint64_t NamedTileCache::contentKey(const Image &image, const Rect &rect, int32_t quality)
{
    const uint64_t w = uint64_t(int64_t(rect.width()));
    const uint64_t h = uint64_t(int64_t(rect.height()));
    const uint64_t q = uint64_t(int64_t(quality));
    // Size and quality enter the key as well, since equal pixels at another quality are a
    // different tile to the client.
    uint64_t lane[4] = {kKeySeed, w ^ kKeySeed, h ^ kKeySeed, q ^ kKeySeed};
    const size_t rowBytes = tileRowBytes(image, rect);
    for (int32_t y = 0; y < rect.height(); ++y) {
        const uint8_t *row = tileRow(image, rect, y);
        uint64_t l0 = lane[0], l1 = lane[1], l2 = lane[2], l3 = lane[3];
        size_t o = 0;
        // A row of 10 pixels at 4 bytes is 40 bytes: one block of 32, then bytes 32 to 39 go one
        // by one to lanes 0 to 3, twice round. Row padding is not read.
        for (; o + kBlockBytes <= rowBytes; o += kBlockBytes) {
            l0 = (l0 ^ loadLittleEndian64(row + o)) * kPrime;
            l1 = (l1 ^ loadLittleEndian64(row + o + 8)) * kPrime;
            l2 = (l2 ^ loadLittleEndian64(row + o + 16)) * kPrime;
            l3 = (l3 ^ loadLittleEndian64(row + o + 24)) * kPrime;
        }
        // Written back before the tail loop, which works on the array and would otherwise continue
        // from the values before the blocks.
        lane[0] = l0, lane[1] = l1, lane[2] = l2, lane[3] = l3;
        for (; o < rowBytes; ++o)
            lane[o % 4] = (lane[o % 4] ^ row[o]) * kPrime;
    }
    // Each lane gets its own power of the prime; with a plain XOR, two lanes of equal value would
    // cancel out.
    const uint64_t x = (lane[3] * kPrime3) ^ (lane[2] * kPrime2) ^ (lane[1] * kPrime) ^ lane[0] ^ w;
    return ((((x * kPrime) ^ h) * kPrime) ^ q) * kPrime;
}

NamedTileCache::Result NamedTileCache::lookup(const Image &image, const Rect &rect, int32_t quality)
{
    // Checked before hashing, because tileRow does no bounds check. Ids start at 1, so 0 cannot be
    // taken for a tile.
    if (rect.isEmpty() || !image.hasPixelData() || !insideImage(rect, image))
        return {};
    const uint64_t key = contentKey(image, rect, quality);
    const auto found = byKey_.find(key);
    if (found != byKey_.end()) {
        // Different tiles can share a key, so the key only narrows the search and matches decides.
        for (EntryList::iterator entry : found->second) {
            if (!matches(*entry, image, rect, quality))
                continue;
            entries_.splice(entries_.begin(), entries_, entry);
            return {entry->id, true};
        }
    }
    // Must come before the fields are overwritten: for a reused entry, forget needs the old key
    // and the old pixel size.
    const EntryList::iterator entry = takeEntry();
    entry->id = nextId_++;
    entry->key = key;
    entry->width = rect.width();
    entry->height = rect.height();
    entry->quality = quality;
    const size_t rowBytes = tileRowBytes(image, rect);
    const size_t bytes = rowBytes * size_t(rect.height());
    // resize does not shrink a vector's capacity, so a slot going from 262144 to 16384 bytes would
    // keep the large buffer while heldBytes_ counted only the small one.
    if (entry->pixels.capacity() > bytes)
        std::vector<uint8_t>().swap(entry->pixels);
    entry->pixels.resize(bytes);
    for (int32_t y = 0; y < rect.height(); ++y)
        std::memcpy(entry->pixels.data() + size_t(y) * rowBytes, tileRow(image, rect, y), rowBytes);
    heldBytes_ += bytes;
    byKey_[key].push_back(entry);
    keepWithinByteLimit();
    return {entry->id, false};
}

void NamedTileCache::forgetTiles()
{
    entries_.clear();
    byKey_.clear();
    heldBytes_ = 0;
}

bool NamedTileCache::matches(const Entry &entry, const Image &image, const Rect &rect, int32_t quality) const
{
    const size_t rowBytes = tileRowBytes(image, rect);
    // The byte count also tells pixel formats apart, 64 x 64 being 8192 bytes at 2 per pixel and
    // 16384 at 4, and keeps memcmp inside the stored pixels.
    if (entry.width != rect.width() || entry.height != rect.height() || entry.quality != quality ||
        entry.pixels.size() != rowBytes * size_t(rect.height()))
        return false;
    for (int32_t y = 0; y < rect.height(); ++y)
        if (std::memcmp(entry.pixels.data() + size_t(y) * rowBytes, tileRow(image, rect, y), rowBytes) != 0)
            return false;
    return true;
}

// The entry a miss fills, at the front: the least recently used one once the cache is full.
NamedTileCache::EntryList::iterator NamedTileCache::takeEntry()
{
    if (entries_.size() < kCapacity)
        return entries_.emplace(entries_.begin());
    const EntryList::iterator oldest = std::prev(entries_.end());
    forget(oldest);
    entries_.splice(entries_.begin(), entries_, oldest);
    return entries_.begin();
}

// Takes the entry out of the key map and the byte count; it stays in the list.
void NamedTileCache::forget(EntryList::iterator entry)
{
    const auto found = byKey_.find(entry->key);
    if (found != byKey_.end()) {
        std::vector<EntryList::iterator> &sameKey = found->second;
        for (auto it = sameKey.begin(); it != sameKey.end(); ++it) {
            // Compares iterators, not contents, so that other tiles under the same key stay.
            if (*it == entry) {
                sameKey.erase(it);
                break;
            }
        }
        if (sameKey.empty())
            byKey_.erase(found);
    }
    heldBytes_ -= entry->pixels.size();
}

// Evicting only from the back keeps the held entries the most recently used ones, as the client's.
void NamedTileCache::keepWithinByteLimit()
{
    // The limit is 33554432 bytes. One 3840 x 2160 tile at 4 bytes per pixel takes 33177600 and
    // fits; a second brings 66355200, and the older one goes. The entry just filled is at the
    // front, so lookup can still read its id afterwards.
    while (heldBytes_ > kHeldBytesLimit && entries_.size() > 1) {
        const EntryList::iterator oldest = std::prev(entries_.end());
        forget(oldest);
        entries_.erase(oldest);
    }
}

} // namespace Vymora
