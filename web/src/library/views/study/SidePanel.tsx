/** The side panel's content for the tab shown: the margin, the sources or the reading room. */
import { SidePanelComments } from './SidePanelComments';
import { SidePanelReading } from './SidePanelReading';
import { SidePanelSources } from './SidePanelSources';
import type { SideTools } from './side_tools';

export function SidePanel({ tab, tools }: { tab: string; tools: SideTools }) {
  switch (tab) {
    case 'comments':
      return <SidePanelComments comments={tools.side.comments} asking={tools.asking} on_go={tools.go_to} on_resolve={tools.resolve} />;
    case 'sources':
      return (
        <SidePanelSources
          sources={tools.side.sources}
          style={tools.side.style}
          on_keep={tools.keep}
          on_remove={tools.remove}
          on_style={tools.set_style}
          on_cite={tools.cite}
        />
      );
    case 'reading':
      return <SidePanelReading on_add={tools.add_page} on_quote={tools.quote} />;
    default:
      return null;
  }
}
