// The tray popup: for now a plain window that hands itself to the native side and asks for its size.
import QtQuick

Window {
    id: root
    title: "Halvorne Vare"
    color: skin && skin.dark ? "#202020" : "#f3f3f3"

    Component.onCompleted: {
        backend.styleMenu(root)
        backend.sizeMenu(360, 400)
    }
}
