// The form scanner's walk and the handler and translator registration rules.
#include <QObject>
#include <QtTest>

#include <memory>
#include <stdexcept>

#include "forms/FormScanner.h"
#include "forms/uFormularTranslator.h"
#include "forms/uTranslationConstants.h"

namespace {

// Records the names of the components it acts on; fails on one named component.
class TRecordingHandler : public TTranslationHandler {
public:
    void Execute(QObject* Component) override {
        const QString name = Component->objectName();
        if (name == FailOn) throw std::runtime_error("failed on " + name.toStdString());
        Executed << name;
    }
    void SetEngineOption(bool Option) override { EngineOption = Option; }
    void SetLanguages(const std::string& First, const std::string& Second) override {
        Languages = QString::fromStdString(First + "/" + Second);
    }
    QStringList Executed;
    QString FailOn;
    bool EngineOption = false;
    QString Languages;
};

class TNamedHandler : public TActionHandler {
public:
    using TActionHandler::TActionHandler;
    void Execute(QObject*) override {}
};

class TFixedSource : public TLanguageSource {
public:
    explicit TFixedSource(int Fields) : Fields(Fields) {}
    int FieldCount() override { return Fields; }
    void LoadLanguage(const std::string& Language) override { Loaded << QString::fromStdString(Language); }
    int Fields;
    QStringList Loaded;
};

// form -> a -> a1 -> a11, form -> b -> b1
struct TTree {
    QObject form;
    QObject* a = new QObject(&form);
    QObject* a1 = new QObject(a);
    QObject* a11 = new QObject(a1);
    QObject* b = new QObject(&form);
    QObject* b1 = new QObject(b);
    TTree() {
        form.setObjectName("form");
        a->setObjectName("a");
        a1->setObjectName("a1");
        a11->setObjectName("a11");
        b->setObjectName("b");
        b1->setObjectName("b1");
    }
};

QStringList toList(const std::vector<std::string>& texts) {
    QStringList list;
    for (const auto& text : texts) list << QString::fromStdString(text);
    return list;
}

}  // namespace

class TFormsTest : public QObject {
    Q_OBJECT
private slots:
    void walk_data();
    void walk();
    void handlerList_data();
    void handlerList();
    void removedHandlerStaysUsable();
    void translatorRegistration_data();
    void translatorRegistration();
    void translatorSharesItsHandler();
    void globalTranslatorModule();
};

void TFormsTest::walk_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("veto");
    QTest::addColumn<QString>("failOn");
    QTest::addColumn<bool>("raises");
    QTest::addColumn<QStringList>("executed");
    QTest::addColumn<QStringList>("found");

    const QStringList all{"form", "a", "a1", "a11", "b", "b1"};
    QTest::newRow("matched owners are walked in full")
        << true << "TranslateForms" << "" << "" << false << all << all;
    QTest::newRow("disabled handler: nothing runs, grandchildren unseen")
        << false << "TranslateForms" << "" << "" << false << QStringList{}
        << QStringList{"form", "a", "b"};
    QTest::newRow("other action name: nothing runs")
        << true << "translateforms" << "" << "" << false << QStringList{}
        << QStringList{"form", "a", "b"};
    QTest::newRow("veto skips one execution, walk goes on below")
        << true << "TranslateForms" << "a" << "" << false
        << QStringList{"form", "a1", "a11", "b", "b1"} << all;
    QTest::newRow("failure in a nested walk is dropped and ends that child")
        << true << "TranslateForms" << "" << "a1" << false
        << QStringList{"form", "a", "b", "b1"} << QStringList{"form", "a", "a1", "b", "b1"};
    QTest::newRow("failure on a direct child ends the walk")
        << true << "TranslateForms" << "" << "b" << true
        << QStringList{"form", "a", "a1", "a11"} << QStringList{"form", "a", "a1", "a11", "b"};
}

void TFormsTest::walk() {
    QFETCH(bool, enabled);
    QFETCH(QString, action);
    QFETCH(QString, veto);
    QFETCH(QString, failOn);
    QFETCH(bool, raises);
    QFETCH(QStringList, executed);
    QFETCH(QStringList, found);

    TTree tree;
    auto handler = std::make_shared<TRecordingHandler>();
    handler->SetEnabled(enabled);
    handler->FailOn = failOn;
    TFormScanner scanner(&tree.form);
    QVERIFY(scanner.AddHandler(handler));
    QStringList seen;
    scanner.OnComponentFound = [&](QObject* c) { seen << c->objectName(); };
    scanner.OnBeforeAction = [&](QObject* c, const std::string& name, bool& doIt) {
        QCOMPARE(QString::fromStdString(name), action);
        if (c->objectName() == veto) doIt = false;
    };

    bool raised = false;
    try {
        scanner.DoSpecificAction(action.toStdString());
    } catch (const std::runtime_error&) {
        raised = true;
    }
    QCOMPARE(raised, raises);
    QCOMPARE(handler->Executed, executed);
    QCOMPARE(seen, found);
}

void TFormsTest::handlerList_data() {
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QString>("operation");  // "", "delete:<n>", "remove:<n>", "clear"
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("empty list") << QStringList{} << "" << QStringList{"Kein Actionhandler in Liste"};
    QTest::newRow("order kept, duplicate name refused")
        << QStringList{"B", "A", "B"} << "" << QStringList{"B", "A"};
    QTest::newRow("names compared case-sensitively")
        << QStringList{"A", "a"} << "" << QStringList{"A", "a"};
    QTest::newRow("delete by name") << QStringList{"A", "B", "C"} << "delete:B" << QStringList{"A", "C"};
    QTest::newRow("remove unknown name changes nothing")
        << QStringList{"A", "B"} << "remove:X" << QStringList{"A", "B"};
    QTest::newRow("remove by name") << QStringList{"A", "B"} << "remove:A" << QStringList{"B"};
    QTest::newRow("clear") << QStringList{"A", "B"} << "clear"
                           << QStringList{"Kein Actionhandler in Liste"};
}

void TFormsTest::handlerList() {
    QFETCH(QStringList, added);
    QFETCH(QString, operation);
    QFETCH(QStringList, shown);

    QObject form;
    TFormScanner scanner(&form);
    std::vector<std::shared_ptr<TActionHandler>> first;
    for (const QString& name : added) {
        auto handler = std::make_shared<TNamedHandler>(name.toStdString());
        const bool known = scanner.findHandler(name.toStdString()) != nullptr;
        QCOMPARE(scanner.AddHandler(handler), !known);
        if (!known) first.push_back(handler);
    }
    // findHandler returns the first handler added under a name.
    for (const auto& handler : first) QCOMPARE(scanner.findHandler(handler->ActionName()), handler.get());

    const QString name = operation.section(':', 1);
    if (operation.startsWith("delete:")) scanner.DeleteHandler(name.toStdString());
    if (operation.startsWith("remove:")) scanner.RemoveHandler(name.toStdString());
    if (operation == "clear") scanner.Clear();
    QCOMPARE(toList(scanner.ShowHandler()), shown);
    if (!name.isEmpty()) QCOMPARE(scanner.findHandler(name.toStdString()), nullptr);
}

void TFormsTest::removedHandlerStaysUsable() {
    TTree tree;
    auto handler = std::make_shared<TRecordingHandler>();
    std::weak_ptr<TRecordingHandler> watch = handler;
    {
        TFormScanner scanner(&tree.form);
        scanner.AddHandler(handler);
        auto removed = scanner.RemoveHandler(TranslateFormsAction);
        QCOMPARE(removed.size(), size_t(1));
        QCOMPARE(removed.front().get(), handler.get());
        scanner.DoActions();  // nothing left to run
    }
    QVERIFY(handler->Executed.isEmpty());
    handler->Execute(tree.a);
    QCOMPARE(handler->Executed, QStringList{"a"});
    handler.reset();
    QVERIFY(watch.expired());
}

void TFormsTest::translatorRegistration_data() {
    QTest::addColumn<bool>("withHandler");
    QTest::addColumn<int>("sourceFields");  // -1: no language source
    QTest::addColumn<QString>("currentLanguage");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QStringList>("executed");
    QTest::addColumn<QString>("currentAfter");
    QTest::addColumn<QStringList>("loaded");

    const QStringList all{"form", "a", "a1", "a11", "b", "b1"};
    QTest::newRow("defaults: scanner kept, nothing translated")
        << false << -1 << "" << true << true << QStringList{} << "" << QStringList{};
    QTest::newRow("inactive translator registers nothing")
        << true << -1 << "" << false << false << QStringList{} << "" << QStringList{};
    QTest::newRow("handler without source translates")
        << true << -1 << "" << true << true << all << "Default_DE" << QStringList{};
    QTest::newRow("source of one field loads the language")
        << true << 1 << "" << true << true << all << "Default_DE" << QStringList{"Default_DE"};
    QTest::newRow("store of three fields, nothing prepared: no translation")
        << true << 3 << "" << true << true << QStringList{} << "" << QStringList{};
    QTest::newRow("store of three fields, other language prepared: translates")
        << true << 3 << "EN" << true << true << all << "EN" << QStringList{};
}

void TFormsTest::translatorRegistration() {
    QFETCH(bool, withHandler);
    QFETCH(int, sourceFields);
    QFETCH(QString, currentLanguage);
    QFETCH(bool, active);
    QFETCH(bool, registered);
    QFETCH(QStringList, executed);
    QFETCH(QString, currentAfter);
    QFETCH(QStringList, loaded);

    TTree tree;
    TFormularTranslator translator;
    translator.Language = "Deutsch";
    translator.Active = active;
    translator.CurrentLanguage = currentLanguage.toStdString();
    auto handler = std::make_shared<TRecordingHandler>();
    if (withHandler) translator.TranslationHandler = handler;
    TFixedSource source(sourceFields);
    if (sourceFields >= 0) translator.LanguageSource = &source;

    translator.RegisterForm(&tree.form);
    translator.RegisterForm(&tree.form);  // a second registration is ignored
    QCOMPARE(translator.RegisteredForms.size(), size_t(registered ? 1 : 0));
    QCOMPARE(handler->Executed, executed);
    if (!executed.isEmpty()) {
        QVERIFY(handler->EngineOption);
        QCOMPARE(handler->Languages, "Default_DE/" + currentAfter);
    }
    QCOMPARE(QString::fromStdString(translator.CurrentLanguage), currentAfter);
    QCOMPARE(source.Loaded, loaded);
    QCOMPARE(QString::fromStdString(translator.Language), QString("Deutsch"));
}

void TFormsTest::translatorSharesItsHandler() {
    TTree one, two;
    two.form.setObjectName("other");
    TFormularTranslator translator;
    auto handler = std::make_shared<TRecordingHandler>();
    translator.TranslationHandler = handler;

    QObject stranger;
    stranger.setObjectName("stranger");
    translator.UnregisterForm(&stranger);  // never registered: nothing happens
    translator.RegisterForm(&one.form);
    translator.RegisterForm(&two.form);
    QCOMPARE(translator.ScannerOf("form")->findHandler(TranslateFormsAction), handler.get());
    translator.UnregisterForm(&one.form);
    QCOMPARE(translator.ScannerOf("form"), nullptr);
    QCOMPARE(translator.ScannerOf("other")->findHandler(TranslateFormsAction), handler.get());
    QCOMPARE(translator.TranslationHandler.get(), handler.get());

    handler->Executed.clear();
    translator.ScannerOf("other")->DoActions();
    QCOMPARE(handler->Executed, (QStringList{"other", "a", "a1", "a11", "b", "b1"}));
}

void TFormsTest::globalTranslatorModule() {
    QCOMPARE(FormularTranslator, nullptr);
    InitFormularTranslatorModule();
    QVERIFY(FormularTranslator != nullptr);
    QCOMPARE(QString::fromStdString(FormularTranslator->Language), QString("Default_DE"));
    QVERIFY(FormularTranslator->Active);
    QVERIFY(FormularTranslator->EngineOption);
    FinishFormularTranslatorModule();
    QCOMPARE(FormularTranslator, nullptr);
}

QTEST_GUILESS_MAIN(TFormsTest)
#include "tst_forms.moc"
