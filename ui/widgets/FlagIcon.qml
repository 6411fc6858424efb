import QtQuick
import Zarnik

// Flag of a lower-case country code; a globe for a code without a flag, a bolt for an empty code.
Item {
    id: flag

    property string code: ""

    // Natural sizes of the built-in flags.
    readonly property var flags: ({
        "ch": [60, 40], "cz": [60, 40], "de": [60, 40], "ee": [60, 40], "fi": [60, 40],
        "fr": [60, 40], "gb": [60, 40], "gb-eng": [60, 40], "it": [60, 40], "jp": [60, 40],
        "lt": [60, 40], "lv": [60, 40], "nl": [60, 40], "no": [22, 16], "pl": [60, 40],
        "ro": [60, 40], "ru": [60, 40], "se": [60, 40], "tr": [60, 40], "us": [60, 40]
    })
    readonly property bool hasFlag: flags.hasOwnProperty(code)
    readonly property real aspect: hasFlag ? flags[code][0] / flags[code][1] : 1
    readonly property real drawnWidth: Math.min(width, height * aspect)
    readonly property real drawnHeight: Math.min(height, width / aspect)
    readonly property Item flagPart: flagLoader.item as Item
    readonly property Item fallbackPart: fallbackLoader.item as Item

    Loader {
        id: flagLoader
        active: flag.hasFlag
        x: (flag.width - flag.drawnWidth) / 2
        y: (flag.height - flag.drawnHeight) / 2
        width: flag.drawnWidth
        height: flag.drawnHeight
        sourceComponent: RoundedImage {
            objectName: "flagImage"
            radius: 2
            source: "qrc:/qt/qml/Zarnik/assets/flags/" + flag.code + ".svg"
            Accessible.role: Accessible.Graphic
        }
    }

    Loader {
        id: fallbackLoader
        active: !flag.hasFlag
        readonly property real side: Math.min(flag.width, flag.height)
        x: (flag.width - side) / 2
        y: (flag.height - side) / 2
        width: side
        height: side
        sourceComponent: StrokeIcon {
            name: flag.code === "" ? "bolt" : "globe"
            color: ThemePalette.accent
            Accessible.role: Accessible.Graphic
        }
    }
}
