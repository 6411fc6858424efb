import QtQuick
import Zarnik

// The round connect button: moving outline, rising wave, dot field, power symbol and captions.
Item {
    id: button
    required property MainWindow win
    readonly property real level: button.win.blobLevel
    readonly property real d: 241.92
    width: 270
    height: 270

    function press() {
        button.win.connectToggled()
    }

    Rectangle {
        id: face
        objectName: "connectButton"
        anchors.fill: parent
        radius: 135
        color: "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: button.win.connectButtonLabel
        Accessible.onPressAction: button.win.connectRequested()

        // Geometry of its own with a smoothed edge: the points come from the core on every change.
        ShadedOutline {
            objectName: "connectOutline"
            width: 270
            height: 270
            angle: 145
            stops: [0, "#6073E4", 0.44, "#3049E8", 1, "#343C90"]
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
                    GradientStop { position: 0; color: ThemePalette.connectFill }
                    GradientStop { position: 1; color: button.win.pair("#30394E", "#F5F6FF") }
                }
            }
            Item {
                id: sweep
                objectName: "connectSweep"
                width: button.d
                height: 278.208
                y: (1 - 1.07 * button.level) * button.d
            }
            // The wave's rim lies just outside the face, so the face's edge stays smooth under it.
            ShadedWave {
                objectName: "connectWave"
                width: button.d
                height: button.d
                visible: button.level > 0
                phase: button.win.blobPhase
                sweepTop: sweep.y
                sweepHeight: 278.208
                angle: 180
                stops: [0, button.win.pair("#141E40", "#17234F"), 1, button.win.pair("#2B3C70", "#354C8E")]
            }
            DotField {
                win: button.win
            }
            PowerSymbol {
                objectName: "connectIcon"
                x: 84.672
                y: (0.35 - 0.16 * button.level) * button.d
                width: 72.576
                height: 72.576
                color: button.win.mix("#F4F4EE", "#3D52C5", button.level)
                Accessible.role: Accessible.Graphic
            }
            Item {
                objectName: "connectCaption"
                y: button.win.vpnReconnecting ? 169.344 : 142.7328
                width: button.d
                height: caption.implicitHeight
                opacity: button.win.vpnReconnecting ? 1 : Math.min(2 * button.level, 1)
                visible: button.win.vpnReconnecting || button.level > 0
                Text {
                    id: caption
                    width: button.d
                    horizontalAlignment: Text.AlignHCenter
                    text: WindowTexts.t(button.win.vpnReconnecting ? "reconnecting" : "connected")
                    textFormat: Text.PlainText
                    font.pixelSize: 12 // pixel sizes are whole numbers
                    font.weight: 550
                    color: (button.win.vpnReconnecting && button.level < 0.34) ? ThemePalette.text : "#BEC3D3"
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
                visible: !button.win.vpnReconnecting && button.level > 0
                Text {
                    id: timeText
                    width: button.d
                    horizontalAlignment: Text.AlignHCenter
                    text: button.win.connectedTimeText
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
                    button.win.connectToggled()
                    event.accepted = true
                }
            }
        }
    }

    function takeFocus() {
        focusScope.forceActiveFocus()
    }
}
