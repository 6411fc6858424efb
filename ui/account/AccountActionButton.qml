import QtQuick
import Zarnik

// The account page's command button: full column width, 48 px, and full opacity while busy.
PressableButton {
    height: 48
    opacity: (enabled || busy) ? 1.0 : 0.45
}
