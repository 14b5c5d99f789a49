/**
 * The learning window's slot for the "Local services" checklist: it sits above the conversation and
 * shows only once the learner's name is set. Opening the window probes the local services and
 * loads the provider settings whether or not the checklist shows, so it mounts with the window.
 */
import { useEffect } from 'react';
import { load_page_provider_settings } from '../generation/provider_settings';
import { ServiceBanner } from '../settings/ServiceBanner';
import { probe_services } from '../generation/services';
import { use_workspace } from '../model/workspace_store';
import { use_signed_in } from '../generation/account';

/** `open_model_settings` opens the settings window on its "model" tab. */
export function MainWindowServiceBanner({ open_model_settings = () => {} }: { open_model_settings?: () => void }) {
  const learner_name = use_workspace().studentName;
  const signed_in = use_signed_in();
  useEffect(() => {
    void probe_services();
    load_page_provider_settings().catch(() => {});
  }, []);
  if (learner_name.trim() === '') return null;
  return <ServiceBanner signedIn={signed_in} onOpenSettings={open_model_settings} />;
}
