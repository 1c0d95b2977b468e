import QtQml

QtObject {
    property string reading: "winui"
}
