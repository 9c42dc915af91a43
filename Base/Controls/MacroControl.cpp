/*
 * Runs small step programs that set, copy and compare controls. The channels share one program,
 * and each has its own step counter and running flag. start rewinds a channel, and each call of
 * run carries it on from its stored counter until it yields, spends its budget, reaches the end or
 * names a missing control. The builders put operands where run reads them, so the two must change
 * together.
 */
#include "Base/Controls/MacroControl.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Utils/Log.h"

#include <string>

MacroControlStep MacroControlStep::set(int32_t id, int32_t channel, const ControlValue& value)
{
    MacroControlStep s;
    s.opcode = Set;
    s.op1 = ControlValue::fromInt(id);
    s.op2 = ControlValue::fromInt(channel);
    s.op3 = value;
    return s;
}

MacroControlStep MacroControlStep::copy(int32_t targetId, int32_t targetChannel, int32_t sourceId,
                                        int32_t sourceChannel)
{
    MacroControlStep s;
    s.opcode = Copy;
    s.op1 = ControlValue::fromInt(targetId);
    s.op2 = ControlValue::fromInt(targetChannel);
    s.op3 = ControlValue::fromInt(sourceId);
    s.op4 = ControlValue::fromInt(sourceChannel);
    return s;
}

MacroControlStep MacroControlStep::jumpIfEqual(int32_t id1, int32_t channel1, int32_t id2, int32_t channel2,
                                               int32_t step)
{
    // Shares the first four operands with copy, so a change to copy's layout changes this step
    // too.
    MacroControlStep s = copy(id1, channel1, id2, channel2);
    s.opcode = JumpIfEqual;
    s.op5 = ControlValue::fromInt(step);
    return s;
}

MacroControlStep MacroControlStep::jumpIfValue(int32_t id, int32_t channel, const ControlValue& value, int32_t step)
{
    MacroControlStep s = set(id, channel, value);
    s.opcode = JumpIfValue;
    s.op4 = ControlValue::fromInt(step);
    return s;
}

MacroControlStep MacroControlStep::jump(int32_t step)
{
    MacroControlStep s;
    s.opcode = Jump;
    s.op1 = ControlValue::fromInt(step);
    return s;
}

// The per-channel arrays have kMaxChannels entries; limiting the count here is what lets
// validChannel guard their indexing.
MacroControl::MacroControl(ControlManager* manager, uint32_t channelCount, int32_t controlId)
    : m_manager(manager), m_channelCount(channelCount > kMaxChannels ? kMaxChannels : channelCount),
      m_controlId(controlId)
{
}

void MacroControl::endForMissingControl(int32_t channel, uint32_t pc, int32_t missingId)
{
    setRunning(channel, false);
    // run passes pc by value, so the warning below still names the failing step after the stored
    // counter has moved to the end.
    m_counter[size_t(channel)] = uint32_t(m_program.size());
    writeLog(kLogWarning, "Controls: step " + std::to_string(pc) + " of the macro of control " +
                              std::to_string(m_controlId) + " names control " + std::to_string(missingId) +
                              ", which does not exist; the macro ends for channel " + std::to_string(channel));
}

void MacroControl::start(int32_t channel)
{
    if (!validChannel(channel)) return;
    setRunning(channel, true);
    m_counter[channel] = 0;
}

void MacroControl::setRunning(int32_t channel, bool running)
{
    uint8_t& state = m_running[size_t(channel)];
    // The shared count moves only when the state changes, so restarting a running channel does not
    // count it twice.
    if (m_runningCount && state != uint8_t(running)) running ? ++*m_runningCount : --*m_runningCount;
    state = running ? 1 : 0;
}

bool MacroControl::isRunning(int32_t channel) const { return validChannel(channel) && m_running[channel] != 0; }

uint32_t MacroControl::programCounter(int32_t channel) const { return validChannel(channel) ? m_counter[channel] : 0; }

void MacroControl::run(int32_t channel)
{
    if (!validChannel(channel) || !m_running[channel]) return;
    // A reference into the stored counters, so each return below leaves the place where the next
    // tick goes on.
    uint32_t& pc = m_counter[channel];
    // A channel operand of -1 stands for the channel the macro runs for.
    auto channelOf = [channel](const ControlValue& op) { return op.payload.i == -1 ? channel : op.payload.i; };
    // Without a manager each lookup gives null, and the first step that names a control ends the
    // program.
    auto controlOf = [this](const ControlValue& op) { return m_manager ? m_manager->control(op.payload.i) : nullptr; };

    uint32_t budget = kStepBudgetPerTick;
    while (pc < m_program.size()) {
        // Tested before the step runs: 1024 steps run, and the next one stays at pc for the
        // following tick.
        if (budget-- == 0)
            return; // still running: the rest on the next tick
        const MacroControlStep& step = m_program[pc];
        switch (step.opcode) {
        case MacroControlStep::End:
            // Skips the increment below; the loop condition then fails and the channel is marked
            // as stopped.
            pc = uint32_t(m_program.size());
            continue;
        case MacroControlStep::Yield:
            // Advanced here because the return skips the increment at the bottom. A Yield as the
            // last step leaves the channel running until the next call finds the counter at the
            // end.
            ++pc;
            return;
        case MacroControlStep::Set: {
            Control* c = controlOf(step.op1);
            if (!c) return endForMissingControl(channel, pc, step.op1.payload.i);
            c->setValue(channelOf(step.op2), step.op3, true);
            break;
        }
        case MacroControlStep::Copy: {
            Control* target = controlOf(step.op1);
            Control* source = controlOf(step.op3);
            // With both controls missing, the warning names the target.
            if (!target || !source)
                return endForMissingControl(channel, pc, target ? step.op3.payload.i : step.op1.payload.i);
            target->setValue(channelOf(step.op2), source->currentValue(channelOf(step.op4)), true);
            break;
        }
        case MacroControlStep::JumpIfEqual: {
            Control* a = controlOf(step.op1);
            Control* b = controlOf(step.op3);
            if (!a || !b) return endForMissingControl(channel, pc, a ? step.op3.payload.i : step.op1.payload.i);
            if (a->currentValue(channelOf(step.op2)) == b->currentValue(channelOf(step.op4)))
                pc = uint32_t(step.op5.payload.i) - 1;
            break;
        }
        case MacroControlStep::JumpIfValue: {
            Control* a = controlOf(step.op1);
            if (!a) return endForMissingControl(channel, pc, step.op1.payload.i);
            if (a->currentValue(channelOf(step.op2)) == step.op3) pc = uint32_t(step.op4.payload.i) - 1;
            break;
        }
        case MacroControlStep::Jump:
            // One less than the target, because the increment below follows. A jump to step 0
            // stores 4294967295, which wraps back to 0; a target at or past the program size ends
            // the program.
            pc = uint32_t(step.op1.payload.i) - 1;
            break;
        default:
            break; // unknown opcodes do nothing
        }
        ++pc;
    }
    // Reached only when the counter has passed the last step; a yield or a spent budget returns
    // earlier with the flag still set.
    setRunning(channel, false);
}
