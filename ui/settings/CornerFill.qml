import QtQuick

// A fill for a row of a rounded card: square inside the card, rounded by the card's radius at
// the card's top or bottom edge.
Item {
    id: fill

    property color color: "transparent"
    property bool roundTop: false
    property bool roundBottom: false
    property real radius: 18
    clip: true

    Rectangle {
        x: 0
        y: fill.roundTop ? 0 : -fill.radius
        width: fill.width
        height: fill.height + (fill.roundTop ? 0 : fill.radius) + (fill.roundBottom ? 0 : fill.radius)
        radius: (fill.roundTop || fill.roundBottom) ? fill.radius : 0
        color: fill.color
    }
}
