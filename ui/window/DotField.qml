import QtQuick
import Zarnik

// 24 x 24 faint dots inside the connect button; their strength follows the blob level.
// The dots are painted once into one texture that fades as a whole: as separate items each dot
// was a node the renderer walked and a handful of triangles it rasterised on every frame of the
// wave.
Item {
    id: field
    objectName: "dotField"
    required property MainWindow win
    readonly property real step: 231.92 / 24
    readonly property real fullAlpha: 0.082
    readonly property real level: Math.max(0, Math.min(1, field.win.blobLevel))
    readonly property color dotColor: Qt.rgba(0xB9 / 255, 0xC8 / 255, 0xF2 / 255, field.level * field.fullAlpha)
    width: 242
    height: 242

    Canvas {
        objectName: "dotCanvas"
        anchors.fill: parent
        // Dots that do not overlap: the field's fade equals each dot's alpha following the level.
        opacity: field.level
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = Qt.rgba(0xB9 / 255, 0xC8 / 255, 0xF2 / 255, field.fullAlpha)
            for (var row = 0; row < 24; ++row) {
                for (var col = 0; col < 24; ++col) {
                    var x = col * field.step + 5
                    var y = row * field.step + 5
                    // only the dots inside the round face are drawn
                    if (Math.pow(x + 0.5 - 120.96, 2) + Math.pow(y + 0.5 - 120.96, 2) > 120.96 * 120.96)
                        continue
                    ctx.fillRect(x, y, 1, 1)
                }
            }
        }
    }
}
