#include "winshim/crash/Crash.h"

#include <atomic>
#include <csignal>
#include <ucontext.h>

// The crash signals become exception records for the unhandled-exception filter. The handler runs on
// an alternate stack, so that a thread that ran out of stack still reports.
struct CONTEXT {
    ucontext_t *native;
};

namespace {

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> currentFilter{nullptr};
const int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
alignas(16) char alternateStack[256 * 1024];

DWORD exceptionCode(int signal, int code)
{
    switch (signal) {
    case SIGSEGV: return STATUS_ACCESS_VIOLATION;
    case SIGBUS: return STATUS_IN_PAGE_ERROR;
    case SIGILL: return STATUS_ILLEGAL_INSTRUCTION;
    default: break;
    }
    switch (code) {
    case FPE_INTDIV: return STATUS_INTEGER_DIVIDE_BY_ZERO;
    case FPE_INTOVF: return STATUS_INTEGER_OVERFLOW;
    case FPE_FLTDIV: return STATUS_FLOAT_DIVIDE_BY_ZERO;
    default: return STATUS_FLOAT_INVALID_OPERATION;
    }
}

#if defined(__x86_64__)
PVOID instructionAddress(const ucontext_t *context, const siginfo_t *)
{
    return reinterpret_cast<PVOID>(context->uc_mcontext.gregs[REG_RIP]);
}

// The page-fault error code: bit 1 a write, bit 4 an instruction fetch (Windows: 0 read, 1 write, 8 execute).
ULONG_PTR accessKind(const ucontext_t *context)
{
    const auto error = context->uc_mcontext.gregs[REG_ERR];
    if (error & 0x10)
        return 8;
    return (error & 0x2) ? 1 : 0;
}
#else
// Elsewhere the fault address stands for the instruction, and every access counts as a read.
PVOID instructionAddress(const ucontext_t *, const siginfo_t *info)
{
    return info->si_addr;
}

ULONG_PTR accessKind(const ucontext_t *)
{
    return 0;
}
#endif

void onCrashSignal(int signal, siginfo_t *info, void *native)
{
    auto *uc = static_cast<ucontext_t *>(native);
    EXCEPTION_RECORD record{};
    CONTEXT context{uc};
    record.ExceptionCode = exceptionCode(signal, info->si_code);
    record.ExceptionAddress = instructionAddress(uc, info);
    // A fault the hardware raised names the accessed address; one sent by kill names none.
    if ((signal == SIGSEGV || signal == SIGBUS) && info->si_code > 0) {
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = accessKind(uc);
        record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
    }
    EXCEPTION_POINTERS pointers{&record, &context};
    const LPTOP_LEVEL_EXCEPTION_FILTER filter = currentFilter.load();
    const LONG verdict = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
    if (verdict == EXCEPTION_CONTINUE_EXECUTION)
        return;
    // Let the process end by this signal, so its parent sees the crash. The raised signal stays
    // pending until the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void installHandlers()
{
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : crashSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    installHandlers();
    return currentFilter.exchange(filter);
}
