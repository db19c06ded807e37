// The settings dialog's section for a kind family's own sub-style: on the Inputs tab the
// kind's inputs, on the Style tab its level editor, VWAP bands or profile look. Which
// section a kind gets comes from the family table.

import type { ComponentType } from 'react';
import { LevelEditor } from './LevelEditor';
import { ProfileInputs, ProfileStyle } from './ProfileSections';
import { BarsPatternInputs, MeasurementInputs, PositionInputs, RegressionInputs } from './StudyInputs';
import { VwapInputs, VwapStyle } from './VwapSections';
import type { KindSectionProps } from './kind_inputs';
import type { InputsSection, SettingsLayout, StyleSection } from './settings_families';

export interface DrawingInputsPanelProps extends KindSectionProps {
  tab: 'inputs' | 'style';
}

type Part = ComponentType<KindSectionProps>;

const INPUTS: Record<InputsSection, Part> = {
  measurement: MeasurementInputs,
  position: PositionInputs,
  regression: RegressionInputs,
  barsPattern: BarsPatternInputs,
  vwap: VwapInputs,
  profile: ProfileInputs,
};

const STYLES: Partial<Record<StyleSection, Part>> = {
  levels: LevelEditor,
  vwap: VwapStyle,
  profile: ProfileStyle,
};

// A kind has at most one section of its own on each tab.
function sectionOf(layout: SettingsLayout, tab: 'inputs' | 'style'): Part | undefined {
  if (tab === 'inputs') return layout.inputs ? INPUTS[layout.inputs] : undefined;
  const own = layout.style.find((s) => STYLES[s] !== undefined);
  return own && STYLES[own];
}

export function DrawingInputsPanel({ tab, ...p }: DrawingInputsPanelProps) {
  const Section = sectionOf(p.layout, tab);
  return Section ? <Section {...p} /> : null;
}
