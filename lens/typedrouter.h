#pragma once
// Delivery by type: handlers subscribe to one alternative of a std::variant
// and run for every value of it, in the order they subscribed, on the thread
// that delivers, before Deliver returns. Adding a receiver adds a
// subscription and changes no sender.
//
// Subscriptions are made while the program is wired up, before any thread
// delivers; delivering only reads the handler lists, so values may then be
// delivered from several threads.
#include <cstddef>
#include <functional>
#include <type_traits>
#include <variant>
#include <vector>

namespace TOVLensController {

template <class Variant>
class TypedRouter {
public:
    // `handler` runs for every value of type T, after the handlers that
    // subscribed before it.
    template <class T>
    void Subscribe(std::function<void(const T&)> handler) {
        m_handlers[IndexOf<T>()].push_back([h = std::move(handler)](const Variant& v) { h(std::get<T>(v)); });
    }
    void Deliver(const Variant& value) const {
        for (const auto& h : m_handlers[value.index()]) h(value);
    }

private:
    template <class T, std::size_t I = 0>
    static constexpr std::size_t IndexOf() {
        if constexpr (std::is_same_v<std::variant_alternative_t<I, Variant>, T>)
            return I;
        else
            return IndexOf<T, I + 1>();
    }

    std::vector<std::function<void(const Variant&)>> m_handlers[std::variant_size_v<Variant>];
};

}  // namespace TOVLensController
