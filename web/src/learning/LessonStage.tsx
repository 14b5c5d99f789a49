// The lesson view wired to this window's learning workspace, generation engine and settings,
// for the single tab the engine works on until the learning window hands it real tabs: it shows
// what the workspace's view mode, active course and module or active chat are.

import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { use_window_theme } from '../app/theme';
import type { LearningWorkspace } from '../app/workspace/model';
import { go_to_target } from '../app/workspace/navigation';
import { update_workspace, use_workspace } from '../app/workspace/store';
import type { Cell } from '../generation/settings_store';
import { on_generation_stats, type LlmStatsEvent } from '../generation/generation_calls';
import { fetch_model_list, pick_default_model } from '../generation/models';
import { generation_engine, WORKSPACE_TAB_ID } from '../generation/page_engine';
import { use_learning_presets } from '../generation/prompts/presets_store';
import { current_provider_settings, save_page_provider_settings, use_provider_settings } from '../generation/provider_settings';
import { pass_and_extend } from './checkpoint_actions';
import { ConversationView, type ConversationActions } from './ConversationView';
import type { ShownItem } from './conversation_state';

function use_engine_cell<T>(cell: Cell<T>): T {
  return useSyncExternalStore(
    (notify) => cell.subscribe(notify),
    () => cell.get(),
  );
}

export function shown_in_workspace(ws: LearningWorkspace): ShownItem {
  const base = { course: null, moduleNumber: null, chat: null, activeTabId: WORKSPACE_TAB_ID };
  // Nothing chosen yet is the new-topic page; a chosen item that has gone is missing.
  if (ws.viewMode === 'general' && ws.activeGeneralChatId) {
    const chat = ws.generalChats.find((c) => c.id === ws.activeGeneralChatId) ?? null;
    return { ...base, view: chat ? 'general' : 'missing', chat };
  }
  if (ws.viewMode === 'curriculum' && ws.activeCourseId) {
    const course = ws.courses.find((c) => c.id === ws.activeCourseId) ?? null;
    return course ? { ...base, view: 'curriculum', course, moduleNumber: ws.currentModule } : { ...base, view: 'missing' };
  }
  return { ...base, view: 'new-topic' };
}

export function LessonStage() {
  const ws = use_workspace();
  const settings = use_provider_settings();
  const theme = use_window_theme();
  const [presets] = use_learning_presets();
  const jobs = use_engine_cell(generation_engine.running);
  const background = use_engine_cell(generation_engine.background);
  const [models, set_models] = useState<string[]>([]);
  const [stats, set_stats] = useState<LlmStatsEvent | null>(null);
  const [text, set_text] = useState('');

  useEffect(() => {
    let live = true;
    fetch_model_list()
      .then((list) => live && set_models(list))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => on_generation_stats(set_stats), []);

  const model = settings.defaultModel || pick_default_model(models, '');
  const shown = shown_in_workspace(ws);
  const tabId = WORKSPACE_TAB_ID;

  const submit = useCallback(
    (question: string) => {
      if (shown.view === 'new-topic') {
        set_text('');
        void generation_engine.composer_new_topic(question, { tabId, presets, modelOverride: model });
        return;
      }
      if (shown.view === 'curriculum' && shown.course && shown.moduleNumber !== null) {
        const request = generation_engine.composer_module_request(question, {
          tabId,
          courseId: shown.course.id,
          moduleNumber: shown.moduleNumber,
          modelOverride: model,
        });
        // A module command is taken (and the text cleared) even when the module is still shut.
        if (request) set_text('');
      }
      // Questions to the module and general chats are answered once the chats are wired in.
    },
    [shown.view, shown.course, shown.moduleNumber, tabId, presets, model],
  );

  const actions = useMemo<ConversationActions>(
    () => ({
      submit,
      generate_module_lesson: (topic, n, course_id, options) =>
        void generation_engine.generate_module_lesson(topic, n, course_id, { ...options, modelOverride: model }),
      pause_course_writing: (course_id) => generation_engine.stop_course_writing(course_id),
      resume_course_writing: (course_id) => generation_engine.resume_course_writing(course_id),
      open_in_current_tab: (course_id, n) =>
        void update_workspace((w) => go_to_target(w, { kind: 'module', courseId: course_id, moduleNumber: n })),
      show_tab: () => {},
      open_cancel_dialog: () => generation_engine.cancel_dialog.publish(true),
      proceed_with_cloud_model: () => {},
      clear_cloud_offer: () => {},
      set_web_research_mode: (mode) =>
        void save_page_provider_settings({ ...current_provider_settings(), webResearch: mode }).catch(() => {}),
      continue_answer: () => {
        const target =
          shown.view === 'general' && shown.chat
            ? { tabId, chatId: shown.chat.id, model }
            : shown.course && shown.moduleNumber !== null
              ? { tabId, courseId: shown.course.id, moduleNumber: shown.moduleNumber, model }
              : null;
        if (target) void generation_engine.continue_thought(target);
      },
      pass_and_extend_module: () => {
        const { course, moduleNumber } = shown;
        if (!course || moduleNumber === null) return;
        update_workspace((w) => ({
          ...w,
          courses: w.courses.map((c) => (c.id === course.id ? pass_and_extend(c, moduleNumber) : c)),
        }));
      },
      ask_about_missed_questions: () => {},
    }),
    [submit, model, shown.view, shown.chat, shown.course, shown.moduleNumber, tabId],
  );

  return (
    <ConversationView
      shown={shown}
      composerText={text}
      onComposerText={set_text}
      model={model}
      models={models}
      jobs={jobs}
      localJobRunning={!generation_engine.model_is_free('')}
      background={background}
      courses={ws.courses}
      chats={ws.generalChats}
      tabs={[]}
      cloudOffer={null}
      stats={stats}
      teacher={ws.teacher}
      theme={theme}
      webResearch={settings.webResearch}
      actions={actions}
    />
  );
}
