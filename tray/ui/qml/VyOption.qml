// One answer of a one-of-many question: data, drawn by the question.
import QtQml

QtObject {
    id: option

    property string text: ""
    property string src: ""
    property string glyph: ""
    property bool checked: false
    property string a11yId: ""
    property bool shown: true
    signal chosen()

    // What a question calls when the user picks this answer: only a change is reported.
    function pick() {
        if (!checked)
            chosen()
    }
}
