// The least Advanced window the tray can build: a shown top-level window that reads the tray.
import QtQuick
import QtQuick.Window

Window {
    width: 320
    height: 200
    visible: true
    title: backend.appName
}
