#pragma once
// Which of the lens's sliders the user has in hand now (a mouse button held
// on it). While one is held, commands from elsewhere (the control API) do
// not move the lens: the user's drag wins, and the two never fight over the
// position. Main thread only; the window sets it, the core's clients read it.
#include <array>
#include <cstddef>

namespace TOVLensController {

class UserHold {
public:
    enum class Slider { Focus, Aperture, Zoom };

    void Set(Slider slider, bool held) { m_held[static_cast<std::size_t>(slider)] = held; }
    bool Held(Slider slider) const { return m_held[static_cast<std::size_t>(slider)]; }
    bool Any() const { return m_held[0] || m_held[1] || m_held[2]; }

private:
    std::array<bool, 3> m_held{};
};

}  // namespace TOVLensController
