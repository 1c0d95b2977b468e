import QtQml

QtObject {
    property string reading: "base"
}
