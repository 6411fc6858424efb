import QtQuick
import Zarnik

// A page that reads a window member that does not exist: ui.qmllint_window_typed must see
// qmllint name it, which it does only while pages take the window as a MainWindow.
Item {
    required property MainWindow win
    readonly property bool shown: win.signedIn && win.signedInTypo
}
