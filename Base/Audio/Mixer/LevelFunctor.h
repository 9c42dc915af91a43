#pragma once
// The gain of a mixer graph edge as a product of terms: fader, crossfader
// side, mute, cue and routing switches. Built when the graph is wired and
// evaluated once per block by the renderer.
//
// Threads: factors are added outside the audio thread, before the functor
// is used; evaluate runs on the audio thread (no allocation, no lock, never
// throws: empty callables are refused when added).

#include <cstdint>
#include <functional>
#include <vector>

class LevelFunctor {
public:
    using Factor = std::function<float()>;
    using Switch = std::function<bool()>;

    virtual ~LevelFunctor() = default;

    // Appends a factor; false (and nothing added) for an empty callable.
    bool addFactor(Factor factor);
    // Appends a factor of 1.0 while the switch is true, else 0.0; false for
    // an empty callable.
    bool addSwitchFactor(Switch on);

    // The product of the factors in order, from 1.0; a factor of exactly 0
    // ends it at once (0), the remaining factors not called. Audio thread.
    float evaluate() const;

    // evaluate() as an edge's gain. Holds a plain pointer: the functor
    // must outlive every edge that uses it.
    Factor gainFunction() const
    {
        return [this] { return evaluate(); };
    }

    size_t factorCount() const { return m_factors.size(); }

private:
    std::vector<Factor> m_factors;
};
