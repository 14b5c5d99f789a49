// "Print the packet": the teacher's five Word handouts of the open lesson, saved into one folder.

import { useRef, useState } from 'react';
import type { Course, CourseModule } from '../../model/workspace';
import { failure_toast } from '../export_menu';
import { make_packet } from '../packet';
import { use_toast } from './use_toast';

export function PacketButton({ course, module }: { course: Course; module: CourseModule }) {
  const [working, set_working] = useState(false);
  const [toast, show_toast] = use_toast();
  const running = useRef(false);
  const click = async () => {
    if (running.current) return;
    running.current = true;
    set_working(true);
    try {
      const result = await make_packet(course, module);
      if (result) show_toast(result.message);
    } catch (error) {
      const message = failure_toast(error, 'The packet could not be made.');
      if (message) show_toast(message);
    } finally {
      running.current = false;
      set_working(false);
    }
  };
  return (
    <div className="export-packet">
      <button
        type="button"
        className="app-btn"
        title="Five Word files in one folder: lesson plan, student reading, homework, quiz, answer keys"
        disabled={working}
        onClick={() => void click()}
      >
        {working ? 'Making the packet…' : 'Print the packet'}
      </button>
      {toast && (
        <p className="export-toast" role="status" aria-live="polite">
          {toast}
        </p>
      )}
    </div>
  );
}
