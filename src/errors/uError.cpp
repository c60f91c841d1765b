// The application error, its wrapping and the error dialog hooks.
#include "errors/uError.h"

#include <stdexcept>
#include <typeinfo>

#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#endif

namespace {

TErrorDialogHooks& dialogHooks()
{
    static TErrorDialogHooks hooks;
    return hooks;
}

std::string cppTypeName(const std::exception& error)
{
    const char* raw = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled)
        return demangled.get();
#endif
    return raw;
}

} // namespace

void EError::AddLine(std::string text)
{
    Lines.push_back(TErrorLine{std::move(text), std::nullopt});
}

const std::string& EError::LevelText(int level) const
{
    if (level < 1 || level > LevelCount())
        throw std::out_of_range("error level out of range");
    return level == LevelCount() ? Message : Lines[static_cast<size_t>(level - 1)].Text;
}

const std::vector<std::string>* EError::LevelDetails(int level) const
{
    if (level < 1 || level > LevelCount())
        throw std::out_of_range("error level out of range");
    if (level == LevelCount())
        return nullptr;
    const auto& details = Lines[static_cast<size_t>(level - 1)].Details;
    return details ? &*details : nullptr;
}

bool EError::DialogExists()
{
    const auto& hooks = dialogHooks();
    return hooks.Exists && hooks.Exists();
}

void EError::EnsureDialog()
{
    if (!DialogExists() && dialogHooks().Create)
        dialogHooks().Create();
}

void EError::SetDialogHooks(TErrorDialogHooks hooks)
{
    dialogHooks() = std::move(hooks);
}

std::string ErrorTypeName(const std::exception& error)
{
    if (const auto* general = dynamic_cast<const Exception*>(&error))
        return general->ClassName();
    return cppTypeName(error);
}

void WrapCause(EError& target, const std::exception* cause)
{
    if (cause == nullptr)
        return;
    if (const auto* wrapped = dynamic_cast<const EError*>(cause)) {
        std::vector<TErrorLine> lines = wrapped->Lines;
        lines.push_back(TErrorLine{wrapped->Message, std::nullopt});
        target.Lines = std::move(lines);
        return;
    }
    target.AddLine(ErrorTypeName(*cause) + ": " + cause->what());
    if (const auto* engine = dynamic_cast<const IEngineErrors*>(cause))
        target.Lines.back().Details = engine->EngineMessages();
}

void RaiseApplicationError(const std::exception* cause, const std::string& message)
{
    RaiseWrapped<EApplicationError>(cause, message);
}
