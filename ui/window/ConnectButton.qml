import QtQuick
import Zarnik
import QtQuick.Shapes

// The round connect button: moving outline, rising wave, dot field, power symbol and captions.
Item {
    id: button
    property var win
    readonly property real level: win.blobLevel
    readonly property real d: 241.92
    width: 270
    height: 270

    function press() {
        win.connectToggled()
    }

    Rectangle {
        id: face
        objectName: "connectButton"
        anchors.fill: parent
        radius: 135
        color: "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: win.connectButtonLabel
        Accessible.onPressAction: win.connectRequested()

        // Drawn into a multisampled layer, a little larger than the disc so its smoothed rim fits:
        // the path renderer itself leaves edges jagged.
        Item {
            x: -2
            y: -2
            width: 274
            height: 274
            layer.enabled: true
            layer.samples: 4
            Shape {
                id: outline
                x: 2
                y: 2
                width: 100
                height: 100
                scale: 2.7
                transformOrigin: Item.TopLeft
                ShapePath {
                    strokeWidth: -1
                    fillGradient: LinearGradient {
                        // 145 degrees the way a style sheet measures it, corner to corner of the box
                        readonly property real dx: Math.sin(145 * Math.PI / 180)
                        readonly property real dy: -Math.cos(145 * Math.PI / 180)
                        readonly property real half: 50 * (Math.abs(dx) + Math.abs(dy))
                        x1: 50 - dx * half; y1: 50 - dy * half
                        x2: 50 + dx * half; y2: 50 + dy * half
                        GradientStop { position: 0; color: "#6073E4" }
                        GradientStop { position: 0.44; color: "#3049E8" }
                        GradientStop { position: 1; color: "#343C90" }
                    }
                    PathSvg { path: win.tickTextA }
                }
            }
        }

        Rectangle {
            id: inner
            x: 14.04
            y: 14.04
            width: button.d
            height: button.d
            radius: 120.96
            color: "transparent"

            Rectangle {
                // The face is a circle of its own: clip would only cut to the bounding box.
                anchors.fill: parent
                radius: 120.96
                gradient: Gradient {
                    GradientStop { position: 0; color: win.pair("#202538", "#DDE2F8") }
                    GradientStop { position: 1; color: win.pair("#30394E", "#F5F6FF") }
                }
            }
            Item {
                id: sweep
                objectName: "connectSweep"
                width: button.d
                height: 278.208
                y: (1 - 1.07 * button.level) * button.d
            }
            // The layer reaches past the face: the wave's rim lies just outside it.
            Item {
                x: -2
                y: -2
                width: button.d + 4
                height: button.d + 4
                layer.enabled: true
                layer.samples: 4
                Shape {
                    x: 2
                    y: 2
                    width: button.d
                    height: button.d
                    ShapePath {
                        strokeWidth: -1
                        fillGradient: LinearGradient {
                            x1: 0; y1: sweep.y; x2: 0; y2: sweep.y + 278.208
                            GradientStop { position: 0; color: win.pair("#141E40", "#17234F") }
                            GradientStop { position: 1; color: win.pair("#2B3C70", "#354C8E") }
                        }
                        PathSvg { path: WindowGeometry.sweepPath(win.blobPhase, sweep.y, button.d, 278.208) }
                    }
                }
            }
            DotField {
                win: button.win
            }
            StrokeIcon {
                objectName: "connectIcon"
                x: 84.672
                y: (0.35 - 0.16 * button.level) * button.d
                width: 72.576
                height: 72.576
                name: "power"
                color: win.mix("#F4F4EE", "#3D52C5", button.level)
                layer.enabled: true
                layer.samples: 4
                Accessible.role: Accessible.Graphic
            }
            Item {
                objectName: "connectCaption"
                y: win.vpnReconnecting ? 169.344 : 142.7328
                width: button.d
                height: caption.implicitHeight
                opacity: win.vpnReconnecting ? 1 : Math.min(2 * button.level, 1)
                visible: win.vpnReconnecting || button.level > 0
                Text {
                    id: caption
                    width: button.d
                    horizontalAlignment: Text.AlignHCenter
                    text: WindowTexts.t(win.vpnReconnecting ? "reconnecting" : "connected")
                    textFormat: Text.PlainText
                    font.pixelSize: 12 // pixel sizes are whole numbers
                    font.weight: 550
                    color: (win.vpnReconnecting && button.level < 0.34) ? win.pair("#F4F4EE", "#20221F") : "#BEC3D3"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Item {
                objectName: "connectTime"
                y: 169.344
                width: button.d
                height: timeText.implicitHeight
                opacity: Math.min(2 * button.level, 1)
                visible: !win.vpnReconnecting && button.level > 0
                Text {
                    id: timeText
                    width: button.d
                    horizontalAlignment: Text.AlignHCenter
                    text: win.connectedTimeText
                    textFormat: Text.PlainText
                    font.pixelSize: 12 // pixel sizes are whole numbers
                    font.weight: 550
                    color: "#BEC3D3"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        FocusScope {
            id: focusScope
            objectName: "connectFocus"
            anchors.fill: parent
            activeFocusOnTab: false
            Keys.onPressed: function (event) {
                if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    win.connectToggled()
                    event.accepted = true
                }
            }
        }
    }

    function takeFocus() {
        focusScope.forceActiveFocus()
    }
}
