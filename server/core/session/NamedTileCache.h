#pragma once
#include "server/base/Image.h"
#include "server/base/Rect.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace Vymora {

// The tiles a client holds under numeric names, as the server last sent them: a tile whose pixels
// and quality match a held one is sent by name instead of being encoded again. The client keeps at
// least the kCapacity tiles most recently sent or named; this cache holds at most those, always the
// most recently used ones, so every name it gives out is one the client still has.
class NamedTileCache {
public:
    static constexpr size_t kCapacity = 128;
    // Above this many held pixel bytes the least recently used entries go early (the newest entry
    // always stays): plain JPEG rects may be as large as the screen. Tiles of at most 256 x 256
    // 32-bit pixels never reach it.
    static constexpr size_t kHeldBytesLimit = kCapacity * 256 * 256 * 4;

    struct Entry {
        uint64_t id = 0;
        uint64_t key = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t quality = 0;
        // The tile's rows, width x bytes per pixel each, without gaps.
        std::vector<uint8_t> pixels;
    };

    struct Result {
        uint64_t id = 0;
        bool hit = false;
    };

    // The id of the rect's tile: a held one (hit), or a new entry under the next id. An empty rect,
    // or one not inside the image, gives {0, false} and changes nothing.
    Result lookup(const Image &image, const Rect &rect, int32_t quality);

    // Drops every entry; ids go on from where they were, so no id is ever given twice.
    void forgetTiles();

    // The content key of the rect's tile; the rect must lie inside the image.
    static uint64_t contentKey(const Image &image, const Rect &rect, int32_t quality);

    size_t size() const { return entries_.size(); }
    size_t heldBytes() const { return heldBytes_; }

private:
    using EntryList = std::list<Entry>;

    bool matches(const Entry &entry, const Image &image, const Rect &rect, int32_t quality) const;
    EntryList::iterator takeEntry();
    void forget(EntryList::iterator entry);
    void keepWithinByteLimit();

    // Most recently used first.
    EntryList entries_;
    // Entries under each key, in the order they were added.
    std::unordered_map<uint64_t, std::vector<EntryList::iterator>> byKey_;
    uint64_t nextId_ = 1;
    size_t heldBytes_ = 0;
};

} // namespace Vymora
