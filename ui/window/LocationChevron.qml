import QtQuick
import Zarnik

// The "more" arrow at the right end of the home location card.
StrokeIcon {
    required property MainWindow win
    x: win.homeCardWidth - 29
    y: (win.locationRowHeight - 20) / 2
    width: 20
    height: 20
    name: "chevron-right"
    color: ThemePalette.text
    Accessible.role: Accessible.Graphic
}
