#pragma once

#include "connection.h"
#include "query.h"

#include <QWidget>

class LogPane;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SkinButton;
struct MaintenanceCommand;

// The program's one window. Its event handlers are the program's routines:
// the connect routine (FormShow), the four table maintenance runs and the
// three ways out. Each runs to its end on the UI thread.
class Tf_cek_database : public QWidget {
    Q_OBJECT
public:
    explicit Tf_cek_database(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The connect routine and its helpers.
    void FormShow();
    void FormCreate();
    void Edit5Change();

    // The table maintenance runs.
    void suiButton1Click(); // ANALYZE
    void suiButton4Click(); // CHECK
    void suiButton3Click(); // OPTIMIZE
    void suiButton2Click(); // REPAIR
    void runMaintenance(const MaintenanceCommand &command);

    // The ways out.
    void suiButton5Click(); // KELUAR
    void suiButton6Click(); // CLOSE
    void FormClose(QCloseEvent *event);

    void buildControls();
    void wireEvents();
    void setRunButtonsEnabled(bool enabled);
    // Runs one routine; whatever it throws ends at the error report.
    void runRoutine(void (Tf_cek_database::*routine)());

    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QLineEdit *Edit4 = nullptr;
    QLineEdit *Edit5 = nullptr;
    QPushButton *Button1 = nullptr;
    LogPane *Memo1 = nullptr;
    SkinButton *suiButton1 = nullptr;
    SkinButton *suiButton4 = nullptr;
    SkinButton *suiButton3 = nullptr;
    SkinButton *suiButton2 = nullptr;
    SkinButton *suiButton6 = nullptr;
    SkinButton *suiButton5 = nullptr;

    db::Connection ZConnection1;
    db::Query ZQuery1{ZConnection1};
    db::Query ZQuery2{ZConnection1};

    bool shownBefore_ = false;
};
