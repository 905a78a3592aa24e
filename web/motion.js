// The phone's motion as a motion controller's: the browser's readings turned into the
// controller's frame, as SDL has it for a controller held in front of the player (x right, y up,
// z toward the player), with the phone held sideways and its screen as the controller's face,
// whichever way it is turned; sent as they come.

const Int16Limit = 32767;

function Clamp16(value) {
    return Math.max(-Int16Limit - 1, Math.min(Int16Limit, Math.round(value)));
}

// A vector in the phone's own axes (x right and y up along the upright screen, z out of it) in
// the controller's, for a screen turned by angle degrees (screen.orientation.angle: 90 with the
// phone's top to the left, 270 to the right).
export function ToControllerFrame([x, y, z], angle) {
    const radians = angle * Math.PI / 180;
    const cos = Math.round(Math.cos(radians));
    const sin = Math.round(Math.sin(radians));
    // Along the screen as the player sees it: right, and up (away from the player).
    const right = x * cos - y * sin;
    const up = x * sin + y * cos;
    return [right, z, -up];
}

// DeviceMotionEvent's rotation rate (degrees per second about the phone's z, x and y: alpha,
// beta, gamma) and acceleration with gravity (m/s^2) as a Sensors message's values: tenths of a
// degree per second and hundredths of m/s^2. null when the event lacks either.
export function SensorsOf(event, angle) {
    const rate = event.rotationRate;
    const acceleration = event.accelerationIncludingGravity;
    if (rate?.alpha == null || acceleration?.x == null) {
        return null;
    }
    const gyro = ToControllerFrame([rate.beta, rate.gamma, rate.alpha], angle);
    const accel = ToControllerFrame([acceleration.x, acceleration.y, acceleration.z], angle);
    return {
        gyro: gyro.map((value) => Clamp16(value * 10)),
        accel: accel.map((value) => Clamp16(value * 100)),
    };
}
