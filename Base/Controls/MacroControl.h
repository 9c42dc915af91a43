#pragma once
// A control macro: a small program over controls, bound to a control of its
// own. Setting that control for a channel starts the program for that
// channel; the program then sets, copies and compares control values,
// possibly over several GUI ticks (Yield). GUI thread only.
//
// A step that names a control the manager does not have ends the channel's
// program with a logged warning: the steps after it were written for that
// control's effect (a wait for a value it would have set), so going on
// would act on a state that never came about.

#include "Base/Utils/ControlValue.h"

#include <array>
#include <cstdint>
#include <vector>

class ControlManager;

struct MacroControlStep {
    enum Opcode : int32_t {
        End = 0,          // the channel's program ends
        Yield = 1,        // the next step runs on the next tick
        Set = 2,          // op1 control id, op2 channel, op3 value
        Copy = 3,         // op1 target id, op2 target channel, op3 source id, op4 source channel
        JumpIfEqual = 4,  // op1 id, op2 channel, op3 id, op4 channel, op5 step
        JumpIfValue = 5,  // op1 id, op2 channel, op3 value, op4 step
        Jump = 6,         // op1 step
    };

    int32_t opcode = End;
    // Ids, channels and steps use the integer payload; a channel of -1 is
    // the channel the macro runs for.
    ControlValue op1, op2, op3, op4, op5;

    static MacroControlStep end() { return {}; }
    static MacroControlStep yield() { MacroControlStep s; s.opcode = Yield; return s; }
    static MacroControlStep set(int32_t id, int32_t channel, const ControlValue& value);
    static MacroControlStep copy(int32_t targetId, int32_t targetChannel, int32_t sourceId, int32_t sourceChannel);
    static MacroControlStep jumpIfEqual(int32_t id1, int32_t channel1, int32_t id2, int32_t channel2, int32_t step);
    static MacroControlStep jumpIfValue(int32_t id, int32_t channel, const ControlValue& value, int32_t step);
    static MacroControlStep jump(int32_t step);
};

class MacroControl {
public:
    static constexpr uint32_t kMaxChannels = 4;
    // Steps one channel may run in one tick. A loop of jumps without a
    // Yield would otherwise hang the GUI thread; past the budget the channel
    // goes on from where it stopped on the next tick.
    static constexpr uint32_t kStepBudgetPerTick = 1024;

    // controlId: the id of the control that starts the macro, named in the
    // warnings.
    MacroControl(ControlManager* manager, uint32_t channelCount, int32_t controlId = -1);

    void addStep(const MacroControlStep& step) { m_program.push_back(step); }
    // Starts (or restarts) the channel's program at step 0.
    void start(int32_t channel);
    // Runs the channel's program until it yields or ends (GUI tick).
    void run(int32_t channel);

    bool isRunning(int32_t channel) const;
    uint32_t programCounter(int32_t channel) const;
    uint32_t channelCount() const { return m_channelCount; }
    const std::vector<MacroControlStep>& program() const { return m_program; }
    // The count of running channels of every macro it is shared by (the
    // manager's): moved as a channel starts and ends.
    void setRunningCount(uint32_t* count) { m_runningCount = count; }

private:
    bool validChannel(int32_t channel) const { return channel >= 0 && uint32_t(channel) < m_channelCount; }
    // Logs the missing control of the step at pc and stops the channel.
    void endForMissingControl(int32_t channel, uint32_t pc, int32_t missingId);
    void setRunning(int32_t channel, bool running);

    std::array<uint8_t, kMaxChannels> m_running{};
    ControlManager* m_manager;
    std::vector<MacroControlStep> m_program;
    std::array<uint32_t, kMaxChannels> m_counter{};
    uint32_t m_channelCount;
    int32_t m_controlId;
    uint32_t* m_runningCount = nullptr;
};
