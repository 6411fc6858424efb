import QtQuick
import Zarnik
import QtQuick.Shapes

// The small sun-like figure in the header; only its pupils follow the connection state.
Item {
    id: mascot
    property var win
    // 0 connected, 1 connecting, 2 disconnected
    readonly property int drawing: win.vpnConnected ? 0 : win.vpnConnecting ? 1 : 2
    readonly property real pupilDx: drawing === 2 ? 4 : 0
    readonly property real pupilY: drawing === 1 ? 107 : 101

    Accessible.role: Accessible.Graphic
    Accessible.name: ""

    Shape {
        width: 220
        height: 220
        scale: mascot.width / 220
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeWidth: -1
            fillColor: "#FF603A"
            PathSvg { path: WindowGeometry.starPath(110, 110, 100, 78, 12) }
        }
        ShapePath {
            strokeWidth: -1
            fillColor: "white"
            PathSvg { path: WindowGeometry.ellipsePath(98, 100, 13, 21) + WindowGeometry.ellipsePath(130, 100, 13, 21) }
        }
        ShapePath {
            strokeWidth: -1
            fillColor: "#20221F"
            PathSvg {
                path: WindowGeometry.ellipsePath(98 + mascot.pupilDx, mascot.pupilY, 6, 12)
                      + WindowGeometry.ellipsePath(130 + mascot.pupilDx, mascot.pupilY, 6, 12)
            }
        }
    }
}
