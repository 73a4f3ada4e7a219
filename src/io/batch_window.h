// SPDX-License-Identifier: MIT
#pragma once
// Convert Files: a window of its own beside the main window, where many pictures are
// converted at once on the batch engine. The list and the settings are filled in, Start runs
// the engine in the background (BatchRun), each row shows how its file went, and the end
// brings a summary, the failures as text to copy and Show Output Folder. The settings are
// remembered between runs. Folders are read in the background (FolderScan), one after the
// other in the order they were added.
#include <deque>
#include <functional>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "io/batch_run.h"

class BatchList;
class BatchSettings;
class FolderScan;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidgetItem;
struct BatchChoices;
struct FolderPictures;

class BatchWindow : public QWidget {
    Q_OBJECT

public:
    explicit BatchWindow(QWidget* parent = nullptr);
    ~BatchWindow() override;

    bool running() const { return run_->running(); }
    // Whether a folder is being read (or more are waiting for it).
    bool reading() const { return scan_ != nullptr; }
    // Adds files and folders, as dropping them on the list does: a folder brings its pictures
    // (and its subfolders' with "Include subfolders") once it has been read; whatever is added
    // while a folder is being read comes after it.
    void add_paths(const QStringList& paths);
    // Where Show Output Folder goes: the chosen folder, or the folder of the first file
    // written next to its input; empty before anything was written.
    QString output_folder() const { return output_folder_; }

    // Opens a folder for Show Output Folder; tests put their own here.
    std::function<bool(const QUrl&)> open_url;

    BatchList* list = nullptr;
    BatchSettings* settings = nullptr;
    QPushButton* add_files_button = nullptr;
    QPushButton* add_folder_button = nullptr;
    QCheckBox* subfolders_check = nullptr;
    QLabel* reading_label = nullptr;  // the folder being read and what it brought
    QPushButton* remove_button = nullptr;
    QPushButton* clear_button = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* time_label = nullptr;
    QLabel* summary_label = nullptr;
    QPlainTextEdit* failures_text = nullptr;
    QPushButton* show_folder_button = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* close_button = nullptr;

signals:
    // A batch ended (finished, cancelled or refused by the engine).
    void batch_ended();

protected:
    // Closing while a batch runs asks first; stopping it abandons the files in progress.
    // Closing stops reading folders: what they had found is not added.
    void closeEvent(QCloseEvent* event) override;

private:
    void add_files();
    void add_folder();
    void start();
    void cancel();
    void show_output_folder();

    // What was asked to be added, in order: a folder to read, or files to add as they are.
    struct Addition {
        QString folder;
        bool subfolders = false;
        QStringList files;
    };
    void _add(Addition addition);
    void _next_addition();
    void _on_folder_read(const FolderPictures& result);
    void _stop_reading();
    void _show_reading();

    BatchChoices _choices() const;
    void _on_progress(const BatchProgress& progress);
    void _on_finished(const plume::batch::Totals& totals);
    void _on_refused(const QString& message);
    void _set_running(bool running);
    void _update_buttons();
    void _update_time();
    void apply_dark_theme();

    BatchRun* run_ = nullptr;
    FolderScan* scan_ = nullptr;   // the folder being read
    std::deque<Addition> waiting_;  // behind it
    std::vector<QTreeWidgetItem*> run_rows_;  // the rows of the running batch, in job order
    QStringList failures_;
    QElapsedTimer clock_;
    QTimer ticker_;  // the elapsed and remaining time while running
    int finished_ = 0;
    QString output_folder_;
    QString last_folder_;  // where Add Files and Add Folder start
};
