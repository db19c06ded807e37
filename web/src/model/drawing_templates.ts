// A stored drawing style template as the template commands read and answer it.

export interface TemplateRecord {
  kind: string;
  name: string;
  payloadJson: string;
  updatedAtMs?: number;
}
