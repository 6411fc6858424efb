import QtQuick
import Zarnik

// The 144 × 48 segmented control of the Appearance section: the sliding highlight under the
// three options System, Light and Dark.
Item {
    id: chooser

    required property MainWindow win
    // The fixed three entries by ThemeChoice; the labels follow the language in place.
    readonly property var icons: ["monitor", "sun", "moon"]
    readonly property var labelIds: ["system", "light", "dark"]
    width: 144
    height: 48

    function pair(dark, light) { return win.pair(dark, light) }

    Rectangle {
        objectName: "container"
        anchors.fill: parent
        radius: 15
        color: ThemePalette.surface
        Accessible.role: Accessible.Grouping
        Accessible.name: WindowTexts.t("appearance")
    }

    Rectangle {
        objectName: "highlight"
        x: 4 + 46 * chooser.win.themeChoicePosition
        y: 4
        width: 44
        height: 40
        radius: 11
        color: ThemePalette.accentTint
    }

    Repeater {
        objectName: "options"
        model: 3
        AppearanceOption {
            required property int index
            win: chooser.win
            choice: index
            iconName: chooser.icons[index]
            label: WindowTexts.t(chooser.labelIds[index])
        }
    }
}
