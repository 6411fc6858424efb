import QtQuick
import Zarnik

// The small sun-like figure in the header; only its pupils follow the connection state.
Image {
    id: mascot
    required property MainWindow win
    // 0 connected (looking ahead), 1 connecting (looking down), 2 disconnected (looking aside)
    readonly property int drawing: mascot.win.vpnConnected ? 0 : mascot.win.vpnConnecting ? 1 : 2
    source: "qrc:/qt/qml/Zarnik/assets/window/mascot-" + ["a", "b", "c"][drawing] + ".svg"
    sourceSize.width: width * 2
    sourceSize.height: height * 2
    smooth: true
    Accessible.role: Accessible.Graphic
    Accessible.name: ""
}
