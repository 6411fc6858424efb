import QtQuick
import QtQuick.Window

// The reference scene of bench/window_idle.sh: what any Qt Quick window with a little motion
// costs on this display and renderer. A full-window gradient, a turning 270 px disc and eight
// squares sliding back and forth, all driven by Qt Quick's own animations.
// Arguments after "--": the window's width and height (the client's, so both fill as much).
Window {
    id: win
    readonly property var args: Qt.application.arguments
    readonly property int argAt: args.indexOf("--")
    width: argAt >= 0 && args.length > argAt + 2 ? Number(args[argAt + 1]) : 1000
    height: argAt >= 0 && args.length > argAt + 2 ? Number(args[argAt + 2]) : 700
    visible: true
    title: "reference scene"

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "#191A1C" }
            GradientStop { position: 1; color: "#202332" }
        }
    }

    Rectangle {
        id: disc
        width: 270
        height: 270
        radius: 135
        anchors.centerIn: parent
        antialiasing: true
        gradient: Gradient {
            GradientStop { position: 0; color: "#6073E4" }
            GradientStop { position: 0.44; color: "#3049E8" }
            GradientStop { position: 1; color: "#343C90" }
        }
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: 4000
            loops: Animation.Infinite
        }
    }

    Repeater {
        model: 8
        delegate: Rectangle {
            required property int index
            width: 40
            height: 40
            radius: 6
            color: Qt.hsla(index / 8, 0.6, 0.55, 1)
            y: 40 + index * (win.height - 120) / 7
            SequentialAnimation on x {
                loops: Animation.Infinite
                NumberAnimation { from: 20; to: win.width - 60; duration: 1500 + 170 * index; easing.type: Easing.InOutQuad }
                NumberAnimation { from: win.width - 60; to: 20; duration: 1500 + 170 * index; easing.type: Easing.InOutQuad }
            }
        }
    }
}
