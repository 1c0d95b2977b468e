#include "winshim/clipboard/WinClipboard.h"

#include "winshim/base/Utf.h"
#include "winshim/clipboard/GlobalBlocks.h"
#include "winshim/machine/Machine.h"
#include "winshim/objects/Objects.h"
#include "winshim/windows/WindowTable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using winshim::Json;

// This process's side of the clipboard: what its current opening did, the blocks it handed out or
// took over, and its listening windows.
struct ClipboardState {
    std::mutex lock;
    // The clipboard itself when there is no machine file.
    Json local = Json::object();
    bool changed = false;
    std::vector<HGLOBAL> lent;
    std::vector<HGLOBAL> kept;
    std::vector<HWND> listeners;
    // The window the current opening named; EmptyClipboard makes it the owner.
    HWND opener = nullptr;
    // The current opening named no window and emptied the clipboard: it has no owner to set data for.
    bool emptiedWithoutOwner = false;
    int64_t notified = 0;
    int watch = 0;
};

ClipboardState &state()
{
    static ClipboardState *instance = new ClipboardState;
    return *instance;
}

bool onMachine()
{
    return !winshim::machineFolder().empty();
}

Json readClipboard()
{
    if (onMachine())
        return winshim::machineSetting("clipboard");
    ClipboardState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.local;
}

// Changes the clipboard under the machine's lock (the process's own without a machine file).
void changeClipboard(const std::function<void(Json &clipboard)> &change)
{
    const auto onObject = [&](Json &clipboard) {
        if (!clipboard.is_object())
            clipboard = Json::object();
        change(clipboard);
    };
    if (onMachine()) {
        winshim::updateMachine([&](Json &machine) { onObject(machine["clipboard"]); });
        return;
    }
    ClipboardState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    onObject(s.local);
}

Json me()
{
    return Json{{"process", int64_t(getpid())}, {"thread", int64_t(GetCurrentThreadId())}};
}

bool openedHere(const Json &clipboard)
{
    return winshim::member(clipboard, "openBy") == me();
}

bool processAlive(int64_t pid)
{
    return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Another program holds it, or another thread, or another process that still runs.
bool openElsewhere(const Json &clipboard)
{
    if (winshim::boolOf(winshim::member(clipboard, "heldOpen")))
        return true;
    const Json &owner = winshim::member(clipboard, "openBy");
    return owner.is_object() && owner != me() && processAlive(winshim::intOf(winshim::member(owner, "process")));
}

const char *memberOf(UINT format)
{
    return format == CF_UNICODETEXT ? "text" : format == CF_DIB ? "image" : nullptr;
}

// On a machine file the contents live in files beside it, which the clipboard's members "textFile"
// and "imageFile" name: every call of every program parses the machine file, and a copy of megabytes
// there would cost each of them its size. So a copy costs its size only where it is written and read.
std::string fileMemberOf(const char *name)
{
    return std::string(name) + "File";
}

std::string sideFileOf(const char *name)
{
    return std::string("clipboard.") + name;
}

// The contents of member name ("text": UTF-8, "image": the DIB's bytes); false when there are none.
bool contentsOf(const Json &clipboard, const char *name, std::string &bytes)
{
    const Json &value = winshim::member(clipboard, onMachine() ? fileMemberOf(name) : name);
    if (!value.is_string())
        return false;
    bytes = onMachine() ? winshim::readBesideMachine(value.get<std::string>()) : value.get<std::string>();
    return true;
}

// Called within changeClipboard once member name's side file has been written over. A file that could
// not be written whole holds the start of the new contents over the rest of the old ones, which no
// program wrote: the format then holds nothing, and the file goes as the opening closes.
bool nameSideFile(Json &clipboard, const char *name, bool written)
{
    if (!written) {
        clipboard.erase(fileMemberOf(name));
        return false;
    }
    clipboard[fileMemberOf(name)] = sideFileOf(name);
    return true;
}

// Called within changeClipboard.
bool setContents(Json &clipboard, const char *name, const std::string &bytes)
{
    if (!onMachine()) {
        clipboard[name] = bytes;
        return true;
    }
    return nameSideFile(clipboard, name, winshim::writeBesideMachine(sideFileOf(name), bytes));
}

// Called within changeClipboard. The side files stay until the opening closes: a copy empties the
// clipboard and sets it again at once, and its contents are then written over the old ones in place,
// which costs far less than a new file's pages.
void eraseContents(Json &clipboard)
{
    for (const char *name : {"text", "image"}) {
        clipboard.erase(fileMemberOf(name));
        clipboard.erase(name);
    }
}

// Called within changeClipboard as an opening that changed the contents closes: a format emptied and
// not set again gives up its side file.
void removeUnnamedSideFiles(const Json &clipboard)
{
    if (!onMachine())
        return;
    for (const char *name : {"text", "image"})
        if (!winshim::member(clipboard, fileMemberOf(name)).is_string())
            winshim::removeBesideMachine(sideFileOf(name));
}

char16_t unitAt(std::string_view bytes, size_t i)
{
    return char16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
}

// The character of a pair of surrogates at unit i as UTF-8 into out; a lone half reads as the
// replacement.
size_t pairAt(std::string_view bytes, size_t units, size_t &i, char *out)
{
    const char16_t pair[2] = {unitAt(bytes, i), i + 1 < units ? unitAt(bytes, i + 1) : u'\0'};
    size_t used = 0;
    char32_t cp = 0;
    if (!winshim::nextUtf16(pair, 2, used, cp))
        cp = winshim::kReplacementCharacter;
    i += used;
    return size_t(winshim::encodeUtf8(cp, out));
}

// A unit of 0x80..0x7FF as its two bytes of UTF-8.
void twoBytesOf(uint16_t unit, char *out)
{
    out[0] = char(0xC0 | (unit >> 6));
    out[1] = char(0x80 | (unit & 0x3F));
}

// A unit of 0x800..0xFFFF that is no half of a pair as its three bytes of UTF-8.
void threeBytesOf(uint16_t unit, char *out)
{
    out[0] = char(0xE0 | (unit >> 12));
    out[1] = char(0x80 | ((unit >> 6) & 0x3F));
    out[2] = char(0x80 | (unit & 0x3F));
}

// Four units in one word, little-endian, as the block holds them.
constexpr uint64_t kLanes = 0x0001000100010001ull;

// Whether each of the four units is 0x01..0x7F: a byte of UTF-8 each.
bool asciiUnits(uint64_t four)
{
    const bool nonAscii = (four & 0xFF80 * kLanes) != 0;
    const bool zero = ((four - kLanes) & ~four & 0x8000 * kLanes) != 0;
    return !nonAscii && !zero;
}

// Whether each of the four units is 0x80..0x7FF: two bytes of UTF-8 each, as the accented letters of
// European languages are. Bits 7 to 10 of each unit, moved down, are 1..15 in every lane exactly
// when adding 0x7FFF sets the lane's top bit.
bool twoByteUnits(uint64_t four)
{
    if ((four & 0xF800 * kLanes) != 0)
        return false;
    const uint64_t high = (four & 0x0780 * kLanes) >> 7;
    return ((high + 0x7FFF * kLanes) & 0x8000 * kLanes) == 0x8000 * kLanes;
}

// Four ASCII units as their four bytes.
void asciiBytesOf(uint64_t four, char *out)
{
    const auto bytes = uint32_t((four & 0xFF) | ((four >> 8) & 0xFF00) | ((four >> 16) & 0xFF0000) |
                                ((four >> 24) & 0xFF000000));
    std::memcpy(out, &bytes, sizeof bytes);
}

// Four units of 0x80..0x7FF as their eight bytes: in each lane, the lead byte (0xC0 and the top five
// bits) below the continuation byte (0x80 and the low six).
void twoByteBytesOf(uint64_t four, char *out)
{
    const uint64_t lead = ((four >> 6) & 0x1F * kLanes) | 0xC0 * kLanes;
    const uint64_t next = ((four & 0x3F * kLanes) << 8) | 0x8000 * kLanes;
    const uint64_t bytes = lead | next;
    std::memcpy(out, &bytes, sizeof bytes);
}

// Sixteen units at a time, where all of them are ASCII or all two bytes long, as most text is. Each
// run goes through copies of its own, which nothing written to out can change, in loops of a fixed
// length with no branch inside: the compiler takes the units in vectors. Bytes are written one by one,
// in the file's order, whatever the processor's.
constexpr size_t kRunUnits = 16;

// The units of a run, from the block's bytes, which hold them in the processor's order, when every one
// of them is at least least and has none of the bits of above set (a unit below least sets bit 15 of
// itself less least); false otherwise.
bool runWithin(const char *from, uint16_t least, uint16_t above, uint16_t (&units)[kRunUnits])
{
    std::memcpy(units, from, sizeof units);
    uint16_t outside = 0;
    for (size_t k = 0; k < kRunUnits; ++k)
        outside |= uint16_t((units[k] & above) | (uint16_t(units[k] - least) & 0x8000));
    return outside == 0;
}

// The bytes of a run of sixteen ASCII units, 0x01..0x7F, into out; false, writing nothing, when one of
// them is not.
bool asciiRun(const char *from, char *out)
{
    uint16_t units[kRunUnits];
    if (!runWithin(from, 0x01, 0xFF80, units))
        return false;
    char bytes[kRunUnits];
    for (size_t k = 0; k < kRunUnits; ++k)
        bytes[k] = char(units[k]);
    std::memcpy(out, bytes, sizeof bytes);
    return true;
}

// The bytes of a run of sixteen units of 0x80..0x7FF into out, two each; false, writing nothing, when
// one of them is outside.
bool twoByteRun(const char *from, char *out)
{
    uint16_t units[kRunUnits];
    if (!runWithin(from, 0x80, 0xF800, units))
        return false;
    char bytes[2 * kRunUnits];
    for (size_t k = 0; k < kRunUnits; ++k) {
        bytes[2 * k] = char(0xC0 | (units[k] >> 6));
        bytes[2 * k + 1] = char(0x80 | (units[k] & 0x3F));
    }
    std::memcpy(out, bytes, sizeof bytes);
    return true;
}

// The bytes of a run of sixteen units of 0x800..0xFFFF, none of them half of a pair, into out, three
// each, as the characters of Chinese, Japanese and Korean and the replacement character are; false,
// writing nothing, when one of them is outside.
bool threeByteRun(const char *from, char *out)
{
    uint16_t units[kRunUnits];
    std::memcpy(units, from, sizeof units);
    uint16_t outside = 0;
    for (size_t k = 0; k < kRunUnits; ++k) {
        const uint16_t top = units[k] & 0xF800;
        outside |= uint16_t((top == 0 ? 1 : 0) | (top == 0xD800 ? 1 : 0));
    }
    if (outside != 0)
        return false;
    char bytes[3 * kRunUnits];
    for (size_t k = 0; k < kRunUnits; ++k)
        threeBytesOf(units[k], bytes + 3 * k);
    std::memcpy(out, bytes, sizeof bytes);
    return true;
}

// Four units that are all ASCII or all two bytes long, from the block's bytes at from, as one word into
// out + written; false when they are neither.
bool fourUnits(const char *from, char *out, size_t &written)
{
    uint64_t four = 0;
    std::memcpy(&four, from, 8);
    if (asciiUnits(four)) {
        asciiBytesOf(four, out + written);
        written += 4;
        return true;
    }
    if (!twoByteUnits(four))
        return false;
    twoByteBytesOf(four, out + written);
    written += 8;
    return true;
}

// Sixteen units that are all ASCII, all two bytes long or all three into out + written; false when they
// are not.
bool sixteenUnits(const char *from, char *out, size_t &written)
{
    if (asciiRun(from, out + written)) {
        written += kRunUnits;
        return true;
    }
    if (twoByteRun(from, out + written)) {
        written += 2 * kRunUnits;
        return true;
    }
    if (!threeByteRun(from, out + written))
        return false;
    written += 3 * kRunUnits;
    return true;
}

// Runs of four units that are all ASCII or all two bytes long, at most groups of them, from the block's
// bytes at from into out, sixteen at a time where they can be (and sixteen three bytes long each), else
// each four as one word: the units taken, the bytes written in written. Sixteen that mix the two go four
// at a time before the next sixteen are tried.
size_t wordRuns(const char *from, size_t groups, char *out, size_t &written)
{
    written = 0;
    size_t g = 0;
    while (g < groups) {
        if (g + 4 <= groups && sixteenUnits(from + 8 * g, out, written)) {
            g += 4;
            continue;
        }
        for (const size_t end = std::min(groups, g + 4); g < end; ++g) {
            if (!fourUnits(from + 8 * g, out, written))
                return 4 * g;
        }
    }
    return 4 * g;
}

// UTF-16 units up to the first 0 (or the block's end), as the file's UTF-8, handed to put a piece at a
// time. Converted straight from the block's bytes: a text of megabytes takes no interim copy on the
// way, runs of ASCII and of two-byte characters go over as words, runs of three-byte ones sixteen at a
// time, and only a pair of surrogates takes the decoder.
void eachTextPiece(std::string_view bytes, const winshim::BesidePut &put)
{
    const size_t units = bytes.size() / 2;
    // Pieces as large as the file's own buffer, which then takes each as it comes, in as few writes.
    constexpr size_t kPieceBytes = winshim::kBesideBufferBytes;
    const std::unique_ptr<char[]> pieceBuffer(new char[kPieceBytes]);
    char *const piece = pieceBuffer.get();
    // Room for four characters of two bytes, or one of four.
    constexpr size_t kFull = kPieceBytes - 8;
    size_t n = 0;
    for (size_t i = 0; i < units;) {
        if (n > kFull) {
            put(piece, n);
            n = 0;
        }
        size_t written = 0;
        // Four units take at most twelve bytes.
        const size_t groups = std::min((units - i) / 4, (kFull - n) / 12);
        const size_t taken = wordRuns(bytes.data() + 2 * i, groups, piece + n, written);
        i += taken;
        n += written;
        if (taken > 0)
            continue;
        const char16_t unit = unitAt(bytes, i);
        if (unit == 0)
            break;
        if (unit < 0x80) {
            piece[n++] = char(unit);
        } else if (unit < 0x800) {
            twoBytesOf(unit, piece + n);
            n += 2;
        } else if (unit < 0xD800 || unit >= 0xE000) {
            threeBytesOf(unit, piece + n);
            n += 3;
        } else {
            n += pairAt(bytes, units, i, piece + n);
            continue;
        }
        ++i;
    }
    if (n > 0)
        put(piece, n);
}

std::string textOfBlock(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() / 2);
    eachTextPiece(bytes, [&text](const char *piece, size_t n) { text.append(piece, n); });
    return text;
}

// Called within changeClipboard: the block's contents as member name holds them. A text goes into its
// side file as it is converted, as Windows would only take the block: no copy of its megabytes first.
bool setBlockContents(Json &clipboard, const char *name, UINT format, std::string_view block)
{
    if (format != CF_UNICODETEXT)
        return setContents(clipboard, name, std::string(block));
    if (!onMachine())
        return setContents(clipboard, name, textOfBlock(block));
    return nameSideFile(clipboard, name,
                        winshim::writeBesideMachine(sideFileOf(name), [&](const winshim::BesidePut &put) { eachTextPiece(block, put); }));
}

// The file's UTF-8 as the UTF-16 units of a block, with the terminating 0, made straight into the
// block's bytes; malformed bytes read as the replacement, as MultiByteToWideChar gives them.
std::string blockOfText(const std::string &utf8)
{
    std::string bytes;
    bytes.reserve(2 * (utf8.size() + 1));
    const auto put = [&bytes](char16_t unit) {
        bytes.push_back(char(unit & 0xFF));
        bytes.push_back(char(unit >> 8));
    };
    const auto *text = reinterpret_cast<const unsigned char *>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        if (text[i] < 0x80) {
            put(char16_t(text[i++]));
            continue;
        }
        char32_t cp = 0;
        if (!winshim::nextUtf8(text, utf8.size(), i, cp))
            cp = winshim::kReplacementCharacter;
        char16_t units[2];
        const int n = winshim::encodeUtf16(cp, units);
        for (int k = 0; k < n; ++k)
            put(units[k]);
    }
    put(u'\0');
    return bytes;
}

void freeAll(std::vector<HGLOBAL> &blocks)
{
    for (HGLOBAL block : blocks)
        GlobalFree(block);
    blocks.clear();
}

// Posts WM_CLIPBOARDUPDATE to every listener, once for each new sequence number; windows that have
// gone are dropped from the list. The machine watcher's thread may have read the file just before this
// process's own change was written and hand in the older number after the newer one was posted: a number
// not above the last one posted is old news.
void notifyListeners(int64_t sequence)
{
    ClipboardState &s = state();
    std::vector<HWND> targets;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (sequence <= s.notified)
            return;
        s.notified = sequence;
        targets = s.listeners;
    }
    for (HWND window : targets) {
        if (PostMessageW(window, WM_CLIPBOARDUPDATE, 0, 0))
            continue;
        std::lock_guard<std::mutex> hold(s.lock);
        s.listeners.erase(std::remove(s.listeners.begin(), s.listeners.end(), window), s.listeners.end());
    }
}

int64_t currentSequence()
{
    return winshim::intOf(winshim::member(readClipboard(), "sequence"));
}

// Another process changed the machine file: perhaps the clipboard.
void onMachineChanged()
{
    notifyListeners(currentSequence());
}

HWND openingWindow()
{
    ClipboardState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.opener;
}

// The clipboard's member "owner": the window of this process, null for none.
Json ownerOf(HWND window)
{
    if (!window)
        return Json();
    return Json{{"process", int64_t(getpid())}, {"window", int64_t(reinterpret_cast<uintptr_t>(window))}};
}

// This process's windows are numbered in steps of 4: a window of another process is named by its
// number with bit 1 set, so that it never passes for one of ours.
HWND windowOf(const Json &owner)
{
    if (!owner.is_object())
        return nullptr;
    const auto window = uintptr_t(winshim::intOf(winshim::member(owner, "window")));
    if (winshim::intOf(winshim::member(owner, "process")) != int64_t(getpid()))
        return reinterpret_cast<HWND>(window | 2);
    // A window that has gone owns nothing.
    const auto own = reinterpret_cast<HWND>(window);
    return winshim::windowExists(own) ? own : nullptr;
}

bool emptiedWithoutOwner()
{
    ClipboardState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.emptiedWithoutOwner;
}

bool notOpenHere()
{
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
}

} // namespace

DWORD WINAPI GetClipboardSequenceNumber()
{
    Json fault;
    if (winshim::takeFault("GetClipboardSequenceNumber", fault))
        return DWORD(winshim::intOf(winshim::member(fault, "result")));
    return DWORD(currentSequence());
}

BOOL WINAPI OpenClipboard(HWND owner)
{
    Json fault;
    if (winshim::takeFault("OpenClipboard", fault)) {
        SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_ACCESS_DENIED)));
        return FALSE;
    }
    if (owner && !winshim::windowExists(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool opened = false;
    bool already = false;
    changeClipboard([&](Json &clipboard) {
        already = openedHere(clipboard);
        if (openElsewhere(clipboard))
            return;
        clipboard["openBy"] = me();
        opened = true;
    });
    if (!opened) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ClipboardState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.opener = owner;
    if (!already) {
        s.changed = false;
        s.emptiedWithoutOwner = false;
    }
    return TRUE;
}

BOOL WINAPI CloseClipboard()
{
    ClipboardState &s = state();
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        changed = s.changed;
    }
    bool closed = false;
    int64_t sequence = 0;
    changeClipboard([&](Json &clipboard) {
        if (!openedHere(clipboard))
            return;
        clipboard.erase("openBy");
        if (changed)
            removeUnnamedSideFiles(clipboard);
        sequence = winshim::intOf(winshim::member(clipboard, "sequence")) + (changed ? 1 : 0);
        clipboard["sequence"] = sequence;
        closed = true;
    });
    if (!closed)
        return notOpenHere();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        freeAll(s.lent);
        s.changed = false;
    }
    if (changed)
        notifyListeners(sequence);
    return TRUE;
}

BOOL WINAPI EmptyClipboard()
{
    bool emptied = false;
    const Json owner = ownerOf(openingWindow());
    changeClipboard([&](Json &clipboard) {
        if (!openedHere(clipboard))
            return;
        eraseContents(clipboard);
        if (owner.is_null())
            clipboard.erase("owner");
        else
            clipboard["owner"] = owner;
        emptied = true;
    });
    if (!emptied)
        return notOpenHere();
    ClipboardState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    freeAll(s.kept);
    s.changed = true;
    s.emptiedWithoutOwner = owner.is_null();
    return TRUE;
}

HANDLE WINAPI GetClipboardData(UINT format)
{
    Json fault;
    if (winshim::takeFault("GetClipboardData", fault)) {
        SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_NOT_ENOUGH_MEMORY)));
        return nullptr;
    }
    const Json clipboard = readClipboard();
    if (!openedHere(clipboard)) {
        notOpenHere();
        return nullptr;
    }
    const char *name = memberOf(format);
    std::string bytes;
    if (!name || !contentsOf(clipboard, name, bytes)) {
        SetLastError(ERROR_SUCCESS);
        return nullptr;
    }
    HGLOBAL block = winshim::globalBlockOf(format == CF_UNICODETEXT ? blockOfText(bytes) : bytes);
    ClipboardState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.lent.push_back(block);
    return block;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE memory)
{
    Json fault;
    if (winshim::takeFault("SetClipboardData", fault)) {
        SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_NOT_ENOUGH_MEMORY)));
        return nullptr;
    }
    if (emptiedWithoutOwner()) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    const char *name = memberOf(format);
    if (!name || !winshim::readGlobal(memory, [](std::string_view) {})) {
        SetLastError(name ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool opened = false;
    bool set = false;
    // The contents are taken from the block where it lies, and the block stays the caller's until
    // this call has taken it: it is still valid here.
    changeClipboard([&](Json &clipboard) {
        opened = openedHere(clipboard);
        if (opened)
            winshim::readGlobal(memory, [&](std::string_view block) { set = setBlockContents(clipboard, name, format, block); });
    });
    if (!opened) {
        notOpenHere();
        return nullptr;
    }
    if (!set) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ClipboardState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.kept.push_back(memory);
    s.changed = true;
    return memory;
}

HWND WINAPI GetClipboardOwner()
{
    Json fault;
    if (winshim::takeFault("GetClipboardOwner", fault))
        return reinterpret_cast<HWND>(uintptr_t(winshim::intOf(winshim::member(fault, "result"))));
    SetLastError(ERROR_SUCCESS);
    return windowOf(winshim::member(readClipboard(), "owner"));
}

BOOL WINAPI AddClipboardFormatListener(HWND window)
{
    Json fault;
    if (winshim::takeFault("AddClipboardFormatListener", fault)) {
        SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_ACCESS_DENIED)));
        return FALSE;
    }
    if (!winshim::windowExists(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const int64_t sequence = currentSequence();
    ClipboardState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (std::find(s.listeners.begin(), s.listeners.end(), window) != s.listeners.end())
        return TRUE;
    if (s.listeners.empty())
        s.notified = sequence;
    s.listeners.push_back(window);
    // Changes made by other processes arrive through the machine file.
    if (!s.watch && onMachine())
        s.watch = winshim::watchMachine(onMachineChanged);
    return TRUE;
}

BOOL WINAPI RemoveClipboardFormatListener(HWND window)
{
    ClipboardState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto found = std::find(s.listeners.begin(), s.listeners.end(), window);
    if (found == s.listeners.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    s.listeners.erase(found);
    if (s.listeners.empty() && s.watch) {
        winshim::unwatchMachine(s.watch);
        s.watch = 0;
    }
    return TRUE;
}
