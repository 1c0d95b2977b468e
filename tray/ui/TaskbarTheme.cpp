#include "tray/ui/TaskbarTheme.h"

#include "common/windows/HandleOwner.h"
#include "common/windows/RegKeyOwner.h"
#include "tray/ui/EventNotifier.h"
#include "winapi.h"

#include <QObject>

namespace {

const WCHAR *const personalizeKey = VY_W("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");

// A DWORD of the theme key; false when the key or the value cannot be read or is of another type.
bool themeValue(const WCHAR *name, DWORD &value)
{
    Vymora::RegKeyOwner key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, personalizeKey, 0, KEY_READ, key.receive()) != ERROR_SUCCESS)
        return false;
    DWORD size = sizeof value;
    const LSTATUS read = RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return read == ERROR_SUCCESS;
}

bool highContrastOn()
{
    HIGHCONTRASTW contrast{sizeof(HIGHCONTRASTW), 0, nullptr};
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)
        && (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

// One armed notification on the theme key. It lives as the owner's child; its end stops the
// notifier before the key and the event it watches are closed.
class ThemeWatch : public QObject {
public:
    ThemeWatch(Vymora::RegKeyOwner key, Vymora::HandleOwner event, std::function<void()> callback, QObject *owner)
        : QObject(owner), m_event(std::move(event)), m_key(std::move(key)), m_callback(std::move(callback))
    {
        m_notifier = new EventNotifier(m_event.get(), this);
        QObject::connect(m_notifier, &EventNotifier::activated, owner, [this] { whenChanged(); });
    }

    ~ThemeWatch() override { delete m_notifier; }

    // Windows before 8 refuse the thread-agnostic flag; the plain notification is the fallback.
    bool arm()
    {
        const DWORD filter = REG_NOTIFY_CHANGE_LAST_SET;
        if (RegNotifyChangeKeyValue(m_key.get(), FALSE, filter | REG_NOTIFY_THREAD_AGNOSTIC, m_event.get(), TRUE)
            == ERROR_SUCCESS)
            return true;
        return RegNotifyChangeKeyValue(m_key.get(), FALSE, filter, m_event.get(), TRUE) == ERROR_SUCCESS;
    }

private:
    void whenChanged()
    {
        ResetEvent(m_event.get());
        arm();
        m_callback();
    }

    // Both closed after the destructor's body, once the notifier is gone: the key first.
    Vymora::HandleOwner m_event;
    Vymora::RegKeyOwner m_key;
    std::function<void()> m_callback;
    EventNotifier *m_notifier = nullptr;
};

} // namespace

bool taskbarIsDark()
{
    if (highContrastOn()) {
        const COLORREF window = GetSysColor(COLOR_WINDOW);
        return (299 * GetRValue(window) + 587 * GetGValue(window) + 114 * GetBValue(window)) / 1000 < 128;
    }
    DWORD light = 0;
    return !themeValue(VY_W("SystemUsesLightTheme"), light) || light == 0;
}

int appsColorScheme()
{
    DWORD light = 0;
    if (!themeValue(VY_W("AppsUseLightTheme"), light))
        return 0;
    return light ? 1 : 2;
}

void watchTaskbarTheme(QObject *owner, std::function<void()> callback)
{
    if (!owner)
        return;
    Vymora::RegKeyOwner key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, personalizeKey, 0, KEY_NOTIFY, key.receive()) != ERROR_SUCCESS)
        return;
    Vymora::HandleOwner event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return;
    auto *watch = new ThemeWatch(std::move(key), std::move(event), std::move(callback), owner);
    // A watch that cannot be armed stays silent; it still closes its key and event with the owner.
    watch->arm();
}
