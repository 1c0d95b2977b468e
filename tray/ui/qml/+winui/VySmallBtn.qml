// A footer button under WinUI: an ordinary button, subtle (no fill until pointed at) when it has
// only a glyph, standard when it also has a word.
import QtQuick
import ".."

VyButton {
    flat: content === ""
}
