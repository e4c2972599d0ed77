#pragma once
// The line rates this system's serial ports can be set to, as termios speed
// constants. One table for everything that sets up a port or a
// pseudo-terminal: the simulator, the test adapters and their clients.
namespace baudrates {

// The termios speed constant of a rate in baud; 0 when the system has none.
unsigned SpeedForBaud(int baud);
// The rate of a termios speed constant; -1 when it is not in the table.
int BaudForSpeed(unsigned speed);

}  // namespace baudrates
