/*
 * Asks the X server which window has the focus, which process a window names and where it lies on
 * the screen, through libxcb loaded at run time. Each question runs inside Session::ask, which
 * holds one lock for the whole round trip and passes the shared connection, or null when there is
 * none. A missing library, display or reply thus ends as 0 or false instead of an error. Replies
 * are allocated by libxcb and freed here with free.
 */
#include "winshim/windows/XSession.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The parts of libxcb's interface used here, laid out as the X protocol defines its replies.
struct Connection;
// libxcb returns a separate cookie type per request, all holding just this number, so one type
// serves every call.
struct Cookie {
    unsigned int sequence;
};
struct FocusReply {
    uint8_t responseType, revertTo;
    uint16_t sequence;
    uint32_t length, focus;
};
struct AtomReply {
    uint8_t responseType, pad;
    uint16_t sequence;
    uint32_t length, atom;
};
// The value is not a member: it follows these 32 bytes, and getPropertyValue gives its address.
struct PropertyReply {
    uint8_t responseType, format;
    uint16_t sequence;
    uint32_t length, type, bytesAfter, valueLength;
    uint8_t pad[12];
};
struct GeometryReply {
    uint8_t responseType, depth;
    uint16_t sequence;
    uint32_t length, root;
    // Relative to the parent window, not to the screen, which is why xWindowGeometry translates
    // the origin as well.
    int16_t x, y;
    uint16_t width, height, borderWidth;
    uint8_t pad[2];
};
struct TranslateReply {
    uint8_t responseType, sameScreen;
    uint16_t sequence;
    uint32_t length, child;
    int16_t x, y;
};

constexpr uint32_t noWindow = 0;
// Focus value saying that the keyboard follows the pointer; it is not the id of a window.
constexpr uint32_t pointerRoot = 1;
// The id X predefines for the type CARDINAL, so no request is needed to learn it.
constexpr uint32_t cardinalAtom = 6;

// The pointers may be called only after loadXcb returned true, which means each one was found.
struct Xcb {
    Connection *(*connect)(const char *, int *) = nullptr;
    int (*hasError)(Connection *) = nullptr;
    void (*disconnect)(Connection *) = nullptr;
    Cookie (*getInputFocus)(Connection *) = nullptr;
    FocusReply *(*getInputFocusReply)(Connection *, Cookie, void **) = nullptr;
    Cookie (*internAtom)(Connection *, uint8_t, uint16_t, const char *) = nullptr;
    AtomReply *(*internAtomReply)(Connection *, Cookie, void **) = nullptr;
    Cookie (*getProperty)(Connection *, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    PropertyReply *(*getPropertyReply)(Connection *, Cookie, void **) = nullptr;
    void *(*getPropertyValue)(const PropertyReply *) = nullptr;
    Cookie (*getGeometry)(Connection *, uint32_t) = nullptr;
    GeometryReply *(*getGeometryReply)(Connection *, Cookie, void **) = nullptr;
    Cookie (*translateCoordinates)(Connection *, uint32_t, uint32_t, int16_t, int16_t) = nullptr;
    TranslateReply *(*translateCoordinatesReply)(Connection *, Cookie, void **) = nullptr;
};

// F is deduced from the member passed in, so the symbol is cast to the signature declared there;
// that signature must agree with libxcb's.
template <typename F>
bool bind(void *library, const char *name, F &function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

bool loadXcb(Xcb &x)
{
    // The library stays open for good, because the function pointers lead into it.
    void *library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    // Stops at the first missing symbol and leaves the later pointers null.
    return bind(library, "xcb_connect", x.connect) && bind(library, "xcb_connection_has_error", x.hasError)
        && bind(library, "xcb_disconnect", x.disconnect) && bind(library, "xcb_get_input_focus", x.getInputFocus)
        && bind(library, "xcb_get_input_focus_reply", x.getInputFocusReply)
        && bind(library, "xcb_intern_atom", x.internAtom) && bind(library, "xcb_intern_atom_reply", x.internAtomReply)
        && bind(library, "xcb_get_property", x.getProperty)
        && bind(library, "xcb_get_property_reply", x.getPropertyReply)
        && bind(library, "xcb_get_property_value", x.getPropertyValue)
        && bind(library, "xcb_get_geometry", x.getGeometry)
        && bind(library, "xcb_get_geometry_reply", x.getGeometryReply)
        && bind(library, "xcb_translate_coordinates", x.translateCoordinates)
        && bind(library, "xcb_translate_coordinates_reply", x.translateCoordinatesReply);
}

// One connection for the process, opened on first use and again after the server dropped it.
class Session {
public:
    // The question runs with the lock held, so it must not call ask again; it works with the
    // connection it is given and has to check it for null first.
    template <typename Ask>
    auto ask(Ask question)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Connection *connection = open();
        return question(m_xcb, connection);
    }

private:
    Connection *open()
    {
        // Loading is tried once, and a failure is remembered. DISPLAY, in contrast, is read on
        // each call, so setting it later still works.
        if (!m_loaded)
            m_usable = loadXcb(m_xcb);
        m_loaded = true;
        if (!m_usable || !std::getenv("DISPLAY"))
            return nullptr;
        // The server may have gone since the last question; the dead connection is released here
        // and a new one opened below.
        if (m_connection && m_xcb.hasError(m_connection)) {
            m_xcb.disconnect(m_connection);
            m_connection = nullptr;
        }
        if (!m_connection)
            m_connection = m_xcb.connect(nullptr, nullptr);
        // xcb_connect reports failure through a connection in error state, not through null, and
        // that object must be released too. The member goes back to null, so the next question
        // tries again.
        if (m_connection && m_xcb.hasError(m_connection)) {
            m_xcb.disconnect(m_connection);
            m_connection = nullptr;
        }
        return m_connection;
    }

    std::mutex m_lock;
    Xcb m_xcb;
    bool m_loaded = false;
    bool m_usable = false;
    Connection *m_connection = nullptr;
};

Session &session()
{
    static Session *one = new Session; // kept to the end: atexit order must not close it under a caller
    return *one;
}

uint32_t internAtom(const Xcb &x, Connection *c, const char *name)
{
    // The 1 asks only for an atom that already exists. If no client ever made the name, the answer
    // is 0 and nothing is created on the server.
    AtomReply *reply = x.internAtomReply(c, x.internAtom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
    const uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

} // namespace

namespace winshim {

uint32_t xFocusWindow()
{
    return session().ask([](const Xcb &x, Connection *c) -> uint32_t {
        if (!c)
            return noWindow;
        FocusReply *reply = x.getInputFocusReply(c, x.getInputFocus(c), nullptr);
        const uint32_t focus = reply ? reply->focus : noWindow;
        std::free(reply);
        // With the focus on the pointer root no single window is in front, so it counts as none.
        return focus == pointerRoot ? noWindow : focus;
    });
}

uint32_t xWindowPid(uint32_t window)
{
    return session().ask([window](const Xcb &x, Connection *c) -> uint32_t {
        const uint32_t atom = c ? internAtom(x, c, "_NET_WM_PID") : 0;
        if (!atom)
            return 0;
        // Reads one 32-bit unit from offset 0 without deleting the property; the type must be
        // CARDINAL for a value to come back.
        PropertyReply *reply = x.getPropertyReply(c, x.getProperty(c, 0, window, atom, cardinalAtom, 0, 1), nullptr);
        uint32_t pid = 0;
        // A missing property comes back with format 0 and leaves the pid at 0. The format has to
        // be tested before four bytes are copied.
        if (reply && reply->format == 32 && reply->valueLength == 1)
            std::memcpy(&pid, x.getPropertyValue(reply), sizeof(pid));
        std::free(reply);
        return pid;
    });
}

bool xWindowGeometry(uint32_t window, XRect &rect)
{
    return session().ask([window, &rect](const Xcb &x, Connection *c) -> bool {
        GeometryReply *geometry = c ? x.getGeometryReply(c, x.getGeometry(c, window), nullptr) : nullptr;
        if (!geometry)
            return false;
        // Translates the window's own corner 0,0 to the root. A window at 4,24 inside a frame at
        // 100,50, both without borders, gives 104,74.
        TranslateReply *at =
            x.translateCoordinatesReply(c, x.translateCoordinates(c, window, geometry->root, 0, 0), nullptr);
        const bool placed = at != nullptr;
        // The window can vanish between the two requests; rect then keeps its old contents and the
        // result is false.
        if (placed)
            rect = XRect{at->x, at->y, geometry->width, geometry->height, geometry->borderWidth};
        std::free(geometry);
        std::free(at);
        return placed;
    });
}

} // namespace winshim
